#pragma once

#include "TestSupport.h"
#include "AppProcess.h"
#include "backend/Consent.h"
#include "backend/SessionKeychain.h"

/** The built app on a later run against the demo stand-in: no intro, and a user whose session
    the app finds and who answered the consent question, so that the window shows the pages.
    Each test starts the app itself, after putting in the home what else it needs there. */
class RunningApp : public vktest::BackendTest
{
protected:
    void SetUp() override
    {
        backendOptions.demo = true;
        BackendTest::SetUp();
        ::setenv ("SUPABASE_URL", baseUrl().toRawUTF8(), 1);

        vktest::markIntroSeen();

        const auto tokens = backend->signIn ("url@example.com");
        supabase::Session session { tokens.accessToken, tokens.refreshToken, tokens.expiresIn, tokens.expiresAt * 1000 };
        supabase::saveSessionToKeychain (session, "Vexley Kelm", "vexley-kelm-account");
        Consent::endpoint = baseUrl() + "/api/kelm/consent";
        bool answered = false;
        Consent::sendAsync (session, false, [&] (bool) { answered = true; });
        ASSERT_TRUE (vktest::pumpUntil ([&] { return answered; }));
    }

    void TearDown() override
    {
        app.kill();
        supabase::deleteSessionFromKeychain ("Vexley Kelm", "vexley-kelm-account");
        BackendTest::TearDown();
    }

    vktest::AppProcess app;
};
