// Start-up checks, the 15-minute refresh and the application-update state.
#include "MainComponent.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "install/InstallPlanner.h"
#include "install/Staging.h"
#include "platform/Worker.h"

namespace
{
    constexpr juce::int64 refreshMarginMs = 360000;
}

void MainComponent::deliver (Alive alive, std::function<void (MainComponent&)> result)
{
    juce::MessageManager::callAsync ([alive, result]
    {
        if (auto* self = alive.getComponent())
            result (*self);
    });
}

void MainComponent::deliver (Alive alive, int session, std::function<void (MainComponent&)> result)
{
    deliver (alive, [session, result] (MainComponent& self)
    {
        if (self.accountChanges == session)
            result (self);
    });
}

bool MainComponent::expiresSoon (const supabase::Session& session)
{
    return juce::Time::currentTimeMillis() + refreshMarginMs >= session.expiresAt;
}

void MainComponent::runStartupCheck()
{
    // Installs and self-updates an earlier process of the app left half done (a quit or a
    // crash during a download) hold their package for good otherwise; runs still in use are
    // kept. A check that finds a newer release keeps the update staging, so this is its only
    // sweep then.
    platform::launchWorker ([]
    {
        zudivadad::staging::removeAbandonedRuns (zudivadad::installStagingRoot());
        zudivadad::staging::removeAbandonedRuns (AppUpdater::stagingRoot());
    });

    // The health check may take up to its time-out; the window paints meanwhile.
    loadingScreen.setVisible (true);

    checkBackend ([this] (bool answered)
    {
        if (answered)
        {
            loadingScreen.setVisible (true);
            signInScreen.setVisible (false);
            startAppUpdateCheck ([this] { trySignIn(); });
        }
        else
        {
            isOffline = true;
            loadingScreen.setVisible (false);
            noInternetScreen.setVisible (true);
            typedAhead.take();
        }

        if (onStartupChecked)
            onStartupChecked();
    });
}

void MainComponent::checkBackend (std::function<void (bool)> onAnswer)
{
    // One health check at a time; whoever asks while it runs gets its answer.
    backendCheckWaiters.add (std::move (onAnswer));
    if (backendCheckRunning)
        return;

    backendCheckRunning = true;
    const auto launched = platform::launchWorker ([ping = client, alive = Alive (this)]
    {
        const auto answered = ping.pingAuth();
        deliver (alive, [answered] (MainComponent& self) { self.backendChecked (answered); });
    });

    if (! launched)
        deliver (Alive (this), [] (MainComponent& self) { self.backendChecked (false); });
}

void MainComponent::backendChecked (bool answered)
{
    backendCheckRunning = false;

    juce::Array<std::function<void (bool)>> waiters;
    waiters.swapWith (backendCheckWaiters);
    for (auto& waiter : waiters)
        waiter (answered);
}

void MainComponent::backendReturned()
{
    isOffline = false;
    noInternetScreen.setVisible (false);
    loadingScreen.setVisible (true);
    signInScreen.setVisible (false);
    startAppUpdateCheck ([this] { trySignIn(); });
}

void MainComponent::timerCallback()
{
    checkBackend ([this] (bool answered)
    {
        if (! isOffline && ! answered)
        {
            isOffline = true;
            noInternetScreen.setVisible (true);
            loadingScreen.setVisible (false);
        }
        else if (isOffline && answered)
        {
            backendReturned();
        }

        if (supabase::currentSession != nullptr)
            refreshSessionThenFetch();
    });
}

void MainComponent::refreshConnection()
{
    checkBackend ([this] (bool answered)
    {
        if (answered && isOffline)
            backendReturned();
    });
}

void MainComponent::refreshSessionThenFetch()
{
    const auto session = *supabase::currentSession;
    if (! expiresSoon (session))
    {
        sessionRefreshed (session, session, false);
        return;
    }

    platform::launchWorker ([refresher = client, session, alive = Alive (this)]
    {
        auto refreshed = session;
        const auto ok = refresher.refreshSession (refreshed);
        deliver (alive, [session, refreshed, ok] (MainComponent& self) { self.sessionRefreshed (session, refreshed, ok); });
    });
}

void MainComponent::sessionRefreshed (const supabase::Session& sent, const supabase::Session& refreshed, bool ok)
{
    auto& current = supabase::currentSession;
    if (current == nullptr)
        return;  // signed out meanwhile

    // A refresh for a session that has since been replaced is not taken.
    if (ok && current->accessToken == sent.accessToken && current->refreshToken == sent.refreshToken)
    {
        *current = refreshed;
        storeSession (*current);
        DataRepository::getInstance().setSession (*current);
    }

    DataRepository::getInstance().fetchProducts();

    if (appUpdater != nullptr && ! isCheckingForUpdate && ! isUpdating)
        startAppUpdateCheck ({});
}

void MainComponent::startAppUpdateCheck (std::function<void()> callback)
{
    if (callback)
        pendingUpdateCallbacks.add (std::move (callback));

    if (isUpdating || isCheckingForUpdate)
        return;

    if (appUpdater == nullptr)
        appUpdater = std::make_unique<AppUpdater> (client);

    isCheckingForUpdate = true;
    appUpdater->checkForUpdate ([alive = Alive (this)] (std::optional<AppUpdater::VersionInfo> release)
    {
        if (auto* self = alive.getComponent())
        {
            if (release.has_value())
                self->updateFound (*release);
            else
                self->noUpdateFound();
        }
    });
}

void MainComponent::noUpdateFound()
{
    isCheckingForUpdate = false;

    // An install started while this check ran: its staging folder stays, and so does the work
    // queued behind it, for the next check.
    if (isUpdating)
        return;

    const auto staging = AppUpdater::stagingRoot();
    if (staging.exists())
        staging.deleteRecursively();

    if (productsLoaded)
        loadingScreen.setVisible (false);

    juce::Array<std::function<void()>> queued;
    queued.swapWith (pendingUpdateCallbacks);
    for (auto& callback : queued)
        callback();
}

void MainComponent::updateFound (const AppUpdater::VersionInfo& release)
{
    isCheckingForUpdate = false;
    pendingUpdate = release;
    pendingUpdateCallbacks.clear();
    startAppUpdate (release);
}

void MainComponent::retryAppUpdate()
{
    // The backend may have published a mended release since the last try: the newest one is
    // looked up first, and the remembered one is tried again only when the check finds none.
    if (pendingUpdate.has_value())
        startAppUpdateCheck ([this]
        {
            if (pendingUpdate.has_value())
                startAppUpdate (*pendingUpdate);
        });
}

void MainComponent::startAppUpdate (const AppUpdater::VersionInfo& release)
{
    // One install at a time: a check that finds the release again while the Update button's
    // install runs leaves that install alone.
    if (isUpdating)
        return;

    pendingUpdateCallbacks.clear();
    isCheckingForUpdate = false;
    isUpdating = true;

    auto* properties = new juce::DynamicObject();
    properties->setProperty ("from_version", AppUpdater::currentVersion);
    properties->setProperty ("to_version", release.version);
    posthog::event ("app_update_started", juce::var (properties));

    loadingScreen.setVisible (false);
    updateRequiredScreen.setVisible (false);
    updatingScreen.setVisible (true);
    updatingScreen.toFront (true);

    if (appUpdater == nullptr)
        appUpdater = std::make_unique<AppUpdater> (client);

    // Status texts and percentages share the one status line; a status keeps the bar where
    // the last percentage of this install left it.
    auto lastProgress = std::make_shared<float> (0.0f);
    const Alive alive (this);

    appUpdater->installUpdate (
        release,
        [alive, lastProgress] (const juce::String& status)
        {
            const auto progress = *lastProgress;
            deliver (alive, [status, progress] (MainComponent& self)
            {
                self.updatingScreen.progress = progress;
                self.updatingScreen.statusText = status;
                self.updatingScreen.repaint();
            });
        },
        [alive, lastProgress] (int percent)
        {
            const auto progress = (float) percent / 100.0f;
            *lastProgress = progress;
            deliver (alive, [percent, progress] (MainComponent& self)
            {
                self.updatingScreen.progress = progress;
                self.updatingScreen.statusText = juce::String (percent) + "%";
                self.updatingScreen.repaint();
            });
        },
        [alive]
        {
            if (auto* self = alive.getComponent())
            {
                self->updatingScreen.setVisible (false);
                self->updateRequiredScreen.setVisible (true);
                self->updateRequiredScreen.toFront (true);
                self->isUpdating = false;
            }
        });
}
