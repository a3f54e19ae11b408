// The profile on the user page and the sidebar, the display name, and the analytics consent.
#include "MainComponent.h"
#include "UserProfile.h"
#include "backend/Consent.h"
#include "backend/DataRepository.h"
#include "backend/HttpStream.h"
#include "backend/PostHog.h"
#include "backend/Records.h"
#include "platform/Worker.h"
#include "pages/PageToasts.h"

namespace
{
    // Connection timeout, in milliseconds, for the display-name PUT below.
    constexpr int requestTimeoutMs = 5000;

    /** A user's consent record: one short row. */
    constexpr http::Limits consentRecordReply { supabase::Client::maxShortReplyBytes, 15000 };

    /** The user record for the access token; void when the request failed or the reply is not an object. */
    juce::var fetchUser (const supabase::Client& client, const juce::String& accessToken)
    {
        juce::MemoryBlock body;
        // Only a status of exactly 200 counts; any other status, another 2xx included, gives void
        // like a failed request.
        if (client.httpGet ("/auth/v1/user", supabase::Client::bearer (accessToken), &body, supabase::Client::authReply) != 200)
            return {};

        auto user = records::parseReply (body);
        return user.getDynamicObject() != nullptr ? user : juce::var();
    }
}

// Does nothing without a current session. Otherwise a worker reads the user record and hands the
// three texts to the message thread, tagged with the accountChanges value at launch.
void MainComponent::updateProfileInfo()
{
    if (supabase::currentSession == nullptr)
        return;

    platform::launchWorker ([reader = client, token = supabase::currentSession->accessToken, session = accountChanges, alive = Alive (this)]
    {
        // Each text has a lookup of its own, so each falls back on its own.
        const auto name = profile::displayNameOf (fetchUser (reader, token));
        const auto email = profile::emailOf (fetchUser (reader, token));
        const auto date = profile::signUpDateOf (fetchUser (reader, token));

        deliver (alive, session, [name, email, date] (MainComponent& self)
        {
            auto& userButton = self.leftTabBar.userButton;
            // The sidebar button is set and repainted only when its text really changes.
            if (userButton.getButtonText() != name)
            {
                userButton.setButtonText (name);
                userButton.repaint();
            }

            self.userSection.emailLabel.setText (email, juce::dontSendNotification);
            self.userSection.nameLabel.setText (name, juce::dontSendNotification);
            // The name label has just changed, so the button placed beside it is positioned again.
            self.userSection.updateNameButtonPosition();
            self.userSection.signUpDateLabel.setText (date, juce::dontSendNotification);
        });
    });
}

void MainComponent::changeDisplayName (const juce::String& name)
{
    // An empty name or a missing session sends nothing and shows no toast.
    if (supabase::currentSession == nullptr || name.isEmpty())
        return;

    platform::launchWorker ([requester = client, token = supabase::currentSession->accessToken,
                             name, session = accountChanges, alive = Alive (this)]
    {
        // The one name is written under three keys of the user's metadata object.
        auto* names = new juce::DynamicObject();
        names->setProperty ("display_name", name);
        names->setProperty ("displayName", name);
        names->setProperty ("full_name", name);
        auto* request = new juce::DynamicObject();
        request->setProperty ("data", juce::var (names));

        auto headers = supabase::Client::bearer (token);
        headers.set ("apikey", requester.anonKey);
        headers.set ("Content-Type", "application/json");

        int status = 0;
        // The JSON travels as POST data, and the request command below turns the verb into PUT.
        const auto url = juce::URL (requester.projectUrl + "/auth/v1/user").withPOSTData (juce::JSON::toString (juce::var (request)));
        const auto stream = http::openStream (url, juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                       .withExtraHeaders (supabase::Client::toHeaderString (headers))
                                                       .withConnectionTimeoutMs (requestTimeoutMs)
                                                       .withStatusCode (&status)
                                                       .withHttpRequestCmd ("PUT"),
                                            supabase::Client::authReply);
        // The status is reported together with the token it was sent with, before success is
        // judged.
        requester.tellIfRefused (status, token);
        // Both an open stream and a 2xx status are needed; a request that never connected leaves
        // status at 0 and fails.
        const auto stored = stream != nullptr && status >= 200 && status <= 299;

        deliver (alive, session, [stored] (MainComponent& self)
        {
            if (! stored)
            {
                pagetoasts::showError ("Failed to update name.");
                return;
            }

            posthog::event ("display_name_changed");
            // On success the labels are not set from the typed name: the profile is read back from
            // the backend.
            self.updateProfileInfo();
            pagetoasts::showSuccess ("Display name updated!");
        });
    });
}

void MainComponent::checkAnalyticsConsent()
{
    if (supabase::currentSession == nullptr)
        return;

    // Without repository access no worker starts, so consentRecordRead never runs: no popup, and
    // no app_started event from this path.
    const auto repository = DataRepository::getInstance().getAccess();
    if (! repository.has_value())
        return;

    platform::launchWorker ([repository = *repository, token = supabase::currentSession->accessToken, session = accountChanges,
                             alive = Alive (this)]
    {
        const auto userId = fetchUser (repository.client, token)["id"].toString();

        // The consent query is authorised with the repository's session token, not the one used to
        // look up the user id.
        auto headers = supabase::Client::bearer (repository.session.accessToken);
        headers.set ("apikey", repository.client.anonKey);
        headers.set ("Accept", "application/json");

        // The id is the backend's own, but it goes into a query string: escaped, it can only
        // ever name one user.
        juce::MemoryBlock body;
        const auto status = repository.client.httpGet ("/rest/v1/consents?select=categories&user_id=eq."
                                                           + juce::URL::addEscapeChars (userId, true),
                                                       headers, &body, consentRecordReply);

        juce::var record;
        bool found = false;
        if (status == 200)
        {
            const auto rows = records::parseReply (body);
            // Only the first row counts: an empty array, or a first row that is not an object,
            // leaves found false.
            const auto* first = rows.isArray() && rows.size() > 0 ? rows[0].getDynamicObject() : nullptr;
            if (first != nullptr && first->hasProperty ("categories"))
            {
                record = first->getProperty ("categories");
                found = true;
            }
        }

        deliver (alive, session, [record, found] (MainComponent& self) { self.consentRecordRead (record, found); });
    });
}

void MainComponent::consentRecordRead (const juce::var& record, bool found)
{
    // For example, categories {"analytics": false} counts as stored, so analytics stays off and no
    // popup opens. A missing row or a non-object categories value opens the popup instead.
    const auto stored = found && record.getDynamicObject() != nullptr;
    posthog::analyticsEnabled = stored && static_cast<bool> (record["analytics"]);
    // The event is sent after the flag is set, so it already follows the recorded choice.
    posthog::event ("app_started");
    userSection.refreshInfo();

    if (! stored)
    {
        setOverlay (true);
        setAnalyticsConsentPopup (true);
    }
}

void MainComponent::recordAnalyticsConsent (bool allowed)
{
    // The popup closes first, whether or not there is a session to store the answer for.
    setOverlay (false);
    setAnalyticsConsentPopup (false);

    // Allowing does not switch analytics on here; only a refusal takes effect at once. An allowed
    // choice waits for the backend to store it and be read back.
    if (! allowed)
        posthog::analyticsEnabled = false;

    if (supabase::currentSession == nullptr)
        return;

    Consent::sendAsync (*supabase::currentSession, allowed, [alive = Alive (this), session = accountChanges] (bool stored)
    {
        // The answer of a session that has ended meanwhile is no longer this window's business.
        if (auto* self = alive.getComponent(); self != nullptr && self->accountChanges == session)
            self->analyticsConsentSent (stored);
    });
}

void MainComponent::analyticsConsentSent (bool stored)
{
    // Stored, the flag and the question follow what the backend now holds. Not stored, asking
    // again at once would lock the window behind the question: analytics stays off, and the
    // next start asks again.
    if (stored)
    {
        // Reading the record again runs consentRecordRead once more, which also sends another
        // app_started event.
        checkAnalyticsConsent();
        return;
    }

    posthog::analyticsEnabled = false;
    pagetoasts::showError ("Failed to update analytics preference");
}
