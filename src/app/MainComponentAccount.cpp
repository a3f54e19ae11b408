// Session restore, sign-in by one-time code and sign-out.
#include "MainComponent.h"
#include "backend/DataRepository.h"
#include "backend/HttpPost.h"
#include "backend/PostHog.h"
#include "backend/SessionKeychain.h"
#include "platform/Worker.h"
#include "pages/PageToasts.h"

namespace
{
    constexpr int requestTimeoutMs = 5000;

    juce::String jsonText (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& [name, value] : properties)
            object->setProperty (name, value);
        return juce::JSON::toString (juce::var (object));
    }
}

void MainComponent::storeSession (const supabase::Session& session)
{
    platform::inKeychainOrder ([session, service = keychainService, account = keychainAccount]
    {
        supabase::saveSessionToKeychain (session, service, account);
    });
}

void MainComponent::forgetStoredSession()
{
    platform::inKeychainOrder ([service = keychainService, account = keychainAccount]
    {
        supabase::deleteSessionFromKeychain (service, account);
    });
}

void MainComponent::trySignIn()
{
    platform::inKeychainOrder ([service = keychainService, account = keychainAccount, attempt = accountChanges, alive = Alive (this)]
    {
        const auto stored = supabase::readSessionFromKeychain (service, account);
        deliver (alive, [stored, attempt] (MainComponent& self) { self.storedSessionRead (stored, attempt); });
    });
}

void MainComponent::storedSessionRead (const std::optional<supabase::Session>& stored, int attempt)
{
    // Someone signed in or out while the keychain was read: what it held no longer applies.
    if (attempt != accountChanges)
        return;

    if (! stored.has_value())
    {
        showSignedOut();
        return;
    }

    platform::launchWorker ([checker = client, session = *stored, attempt = accountChanges, alive = Alive (this)]
    {
        auto checked = session;
        const auto refreshed = expiresSoon (checked) && checker.refreshSession (checked);
        const auto status = checker.httpGet ("/auth/v1/user", supabase::Client::bearer (checked.accessToken), requestTimeoutMs);

        deliver (alive, [checked, refreshed, status, attempt] (MainComponent& self)
        {
            self.sessionRestoreChecked (checked, refreshed, status, attempt);
        });
    });
}

void MainComponent::sessionRestoreChecked (const supabase::Session& session, bool refreshed, int userStatus, int attempt)
{
    // Someone signed in or out while the backend was asked: this restore no longer applies.
    if (attempt != accountChanges)
        return;

    if (refreshed)
        storeSession (session);

    if (userStatus == 401 || userStatus == 403)
    {
        forgetStoredSession();
        showSignedOut();
        return;
    }

    // Any other answer, none included, counts as valid while the session has not expired.
    if (session.expiresAt <= juce::Time::currentTimeMillis())
    {
        showSignedOut();
        return;
    }

    posthog::signedIn (true);
    signedIn (session);
}

void MainComponent::showSignedOut()
{
    supabase::currentSession.reset();
    loadingScreen.setVisible (false);
    signInScreen.setVisible (true);
    signInScreen.typeIntoEmailStep (typedAhead.take());
}

void MainComponent::sendEmailWithOTP (const juce::String& email)
{
    platform::launchWorker ([sender = client, email, alive = Alive (this)]
    {
        const auto body = jsonText ({ { "email", email }, { "create_user", true }, { "type", "otp" } });
        const auto status = sender.httpPost ("/auth/v1/otp", body, nullptr);
        const auto sent = status >= 200 && status <= 299;

        deliver (alive, [sent] (MainComponent&)
        {
            if (sent)
                pagetoasts::showSuccess ("Email sent!");
            else
                pagetoasts::showError ("Failed to send email.");
        });
    });
}

void MainComponent::verifyOTP (const juce::String& email, const juce::String& code)
{
    // A second Return or click while the code is checked would check a code already used.
    if (checkingCode)
        return;

    checkingCode = platform::launchWorker ([verifier = client, email, code, alive = Alive (this)]
    {
        supabase::Session session;
        const auto result = verifier.verifyCode (email, code, session);

        deliver (alive, [result, session] (MainComponent& self)
        {
            self.checkingCode = false;

            // Without an answer the code may still be good: only a refusal blames it.
            if (result != supabase::CodeCheck::signedIn)
            {
                pagetoasts::showError (result == supabase::CodeCheck::noConnection    ? "No internet connection..."
                                       : result == supabase::CodeCheck::tooManyAttempts ? "Too many attempts. Try again in a moment."
                                                                                        : "Invalid password.");
                return;
            }

            posthog::signedIn (false);
            self.signedIn (session);
        });
    });
}

void MainComponent::signedIn (supabase::Session session)
{
    ++accountChanges;
    typedAhead.take();

    signInScreen.setVisible (false);
    loadingScreen.setVisible (true);
    productsLoaded = false;

    // The catalogue's requests are the session's own too: a refusal of them is heard here.
    supabase::Client repositoryClient (DataRepository::projectUrl, DataRepository::anonKey);
    repositoryClient.onTokenRefused = client.onTokenRefused;

    auto& repository = DataRepository::getInstance();
    repository.signIn (session, repositoryClient);
    repository.addChangeListener (this);

    repaint();
    resized();

    supabase::currentSession = std::make_unique<supabase::Session> (session);
    storeSession (session);

    updateProfileInfo();
    userSection.refreshInfo();
    checkAnalyticsConsent();

    // While the catalogue is fetched, the sidebar and the Download page are painted once off
    // screen: their typefaces, glyphs and the page's kept image are then made already, not in
    // the paint that first shows them.
    juce::MessageManager::callAsync ([alive = Alive (this)]
    {
        if (auto* self = alive.getComponent(); self != nullptr && ! self->productsLoaded)
            self->paintPagesAhead();
    });
    startAppUpdateCheck ({});
}

void MainComponent::paintPagesAhead()
{
    const auto scale = juce::Component::getApproximateScaleFactorForComponent (this);
    for (auto* part : std::initializer_list<juce::Component*> { &leftTabBar, &downloadSection })
        part->createComponentSnapshot (part->getLocalBounds(), true, scale);
}

void MainComponent::signOut()
{
    if (supabase::currentSession == nullptr)
        return;

    posthog::event ("signed_out");

    // The server-side session is revoked in the background. Whatever it answers, this machine
    // forgets the session: a sign-out that kept the stored item would sign the next start back in.
    {
        auto headers = client.makeAuthHeaders();
        headers.addArray (supabase::Client::bearer (supabase::currentSession->accessToken));
        headers.set ("Content-Type", "application/json");

        platform::launchWorker ([address = client.projectUrl + "/auth/v1/logout",
                                 headerText = supabase::Client::toHeaderString (headers),
                                 body = jsonText ({ { "refresh_token", supabase::currentSession->refreshToken } })]
        {
            http::postAndDiscardReply (address, headerText, body, requestTimeoutMs);
        });
    }

    endSession();
}

void MainComponent::endSession()
{
    ++accountChanges;
    forgetStoredSession();
    supabase::currentSession.reset();

    auto& repository = DataRepository::getInstance();
    repository.clear();
    products.clear();
    latestVersionIds.clear();
    productsLoaded = false;
    repository.removeChangeListener (this);

    signInScreen.showFirstState();

    if (leftTabBar.userButton.getButtonText() != "User")
    {
        leftTabBar.userButton.setButtonText ("User");
        leftTabBar.userButton.repaint();
    }

    userSection.nameLabel.setText ({}, juce::dontSendNotification);
    userSection.updateNameButtonPosition();

    leftTabBar.updateTab.badgeCount = 0;
    leftTabBar.updateTab.repaint();

    emptyPages();
    leftTabBar.select (leftTabBar.downloadTab);

    if (leftTabBar.onDownloadTabClicked)
        leftTabBar.onDownloadTabClicked();
    setView (0);

    loadingScreen.setVisible (true);
}

void MainComponent::tokenRefused (const juce::String& accessToken)
{
    // Only the current token counts, and each refusal of it is answered once.
    const auto& current = supabase::currentSession;
    if (current == nullptr || current->accessToken != accessToken || accessToken == refusedToken)
        return;

    // Refused again straight after a refresh made it: refreshing does not mend this session.
    if (accessToken == mendedToken)
    {
        endSession();
        return;
    }

    refusedToken = accessToken;
    const auto launched = platform::launchWorker ([refresher = client, sent = *current, session = accountChanges, alive = Alive (this)]
    {
        auto refreshed = sent;
        const auto ok = refresher.refreshSession (refreshed);
        deliver (alive, session, [sent, refreshed, ok] (MainComponent& self) { self.refusedSessionRefreshed (sent, refreshed, ok); });
    });

    if (! launched)
        endSession();
}

void MainComponent::refusedSessionRefreshed (const supabase::Session& sent, const supabase::Session& refreshed, bool ok)
{
    if (! ok)
    {
        endSession();
        return;
    }

    mendedToken = refreshed.accessToken;
    sessionRefreshed (sent, refreshed, true);
}

void MainComponent::emptyPages()
{
    downloadSection.scrollView.setProducts ({});
    downloadSection.paddedCardCount = 1;
    downloadSection.viewport.setViewPosition (0, 0);
    downloadSection.resized();

    updateSection.scrollView.setProducts ({});
    uninstallSection.scrollView.setProducts ({});
}
