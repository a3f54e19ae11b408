#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <optional>

#include "backend/Config.h"
#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/AppUpdater.h"
#include "pages/DownloadSection.h"
#include "pages/LeftTabBar.h"
#include "pages/UninstallSection.h"
#include "pages/UpdateSection.h"
#include "pages/UserSection.h"
#include "platform/animation/Animator.h"
#include "ui/AnalyticsConsentPopUp.h"
#include "ui/ChangeNamePopUp.h"
#include "ui/Credits.h"
#include "ui/FocusCycle.h"
#include "ui/InstallSelectorPopUp.h"
#include "ui/Overlay.h"
#include "ui/StateScreens.h"
#include "SignInScreen.h"
#include "TypedAhead.h"

/** The window's content (1100 x 750): the top bar with the logo, the sidebar, the four pages,
    the full-window screens, the pop-ups over their dimming overlay and the toast layer. It wires
    every child's callback to one of its own operations, which live in files by concern:
    MainComponent.cpp (composition, layout, painting, pop-up animation) and
    MainComponentCatalogue.cpp (catalogue changes, navigation, product actions).

    Children stand, bottom to top: the sidebar, the Update, Uninstall, user and Download pages,
    the full-window screens, the overlay, the pop-ups, the credits and the toast layer. The
    consent and change-name pop-ups and the credits come in front of the toasts whenever they
    are shown.

    The pop-ups, the credits panel and the overlay never become invisible: hidden means fully
    transparent and letting every click through. Message thread only. */
class MainComponent : public juce::Component,
                      public juce::Timer,
                      public juce::ChangeListener
{
public:
    /** The backend the window talks to; a test points them at its stand-in before building one. */
    inline static juce::String projectURL = config::read ("SUPABASE_URL", VK_DEFAULT_SUPABASE_URL);
    inline static juce::String anonKey = config::read ("SUPABASE_ANON_KEY", VK_DEFAULT_SUPABASE_ANON_KEY);

    static constexpr int windowWidth = 1100, windowHeight = 750;

    MainComponent();
    ~MainComponent() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** Tab and Shift+Tab go round what the user sees alone (see isSeenNow). */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    /** One change message of the catalogue: applies it, and the catalogue counts as loaded. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** After an install, update or uninstall: refresh every page's installed state, then fetch. */
    void forceRefresh();

    /** Shows one page alone: 0 Download, 1 Update, 2 Uninstall, 3 user. */
    void setView (int view);

    /** Selects the Update page and its tab (the update URL). */
    void showUpdateSection();

    /** Show (true) or hide (false) one animated layer; callers pair a pop-up with the overlay. */
    void setOverlay (bool shown);
    void setInstallSelector (bool shown);
    void setAnalyticsConsentPopup (bool shown);
    void setChangeNamePopup (bool shown);
    void setCreditsPopup (bool shown);

    /** The logo in the top bar, where a double click opens the credits. */
    inline static const juce::Rectangle<int> logoBounds { 15, 15, 177, 45 };
    static constexpr int showMs = 270, hideMs = 270;

    // Each layer's place in popupProgress ...
    enum ProgressIndex { selectorProgress, consentProgress, changeNameProgress, creditsProgress, overlayProgress };
    // ... and in popupAnimators.
    enum AnimatorIndex { overlayAnimator, selectorAnimator, consentAnimator, changeNameAnimator, creditsAnimator };

    supabase::Client client { projectURL, anonKey };
    supabase::Database database { client };
    LeftTabBar leftTabBar;
    DownloadSection downloadSection { database, client };
    UpdateSection updateSection { database, client };
    UninstallSection uninstallSection { database, client };
    UserSection userSection;
    juce::Rectangle<int> topBarBounds;
    juce::Array<Product> products;
    juce::Array<int> latestVersionIds;  // of the products last applied, 0 for none: a newly published version rebuilds the pages
    SignInScreen signInScreen;
    LoadingScreen loadingScreen;
    NoInternetScreen noInternetScreen;
    UpdatingScreen updatingScreen;
    UpdateRequiredScreen updateRequiredScreen;
    std::unique_ptr<juce::Drawable> logo;
    bool isOffline = false;
    juce::String keychainService { "Vexley Kelm" };
    juce::String keychainAccount { "vexley-kelm-account" };
    InstallSelectorPopUp installSelector;
    AnalyticsConsentPopUp analyticsConsentPopup;
    ChangeNamePopUp changeNamePopup;
    Credits credits;
    Overlay overlay;
    bool blockOverlayClicks = false;
    std::unique_ptr<AppUpdater> appUpdater;
    std::optional<AppUpdater::VersionInfo> pendingUpdate;
    juce::Array<std::function<void()>> pendingUpdateCallbacks;
    bool isCheckingForUpdate = false;
    bool isUpdating = false;
    bool productsLoaded = false;
    std::array<float, 5> popupProgress {};
    vkanim::VBlankAnimatorUpdater animatorUpdater { this };
    std::array<std::optional<vkanim::Animator>, 5> popupAnimators;
    std::function<float (float)> hideEasing = vkanim::Easings::createCubicBezier (0.61f, 1.0f, 0.88f, 1.0f);
    std::function<float (float)> showEasing = vkanim::Easings::createCubicBezier (0.25f, 1.0f, 0.5f, 1.0f);

private:
    void overlayClicked();
    std::array<juce::Component*, 5> layers();     // the overlay, the pop-ups and the credits
    std::array<juce::Component*, 5> screens();    // the full-window screens
    bool isHiddenLayer (juce::Component& child);
    bool covers (juce::Component& child);

    /** Whether a part of the window is seen now, and so may have the keyboard focus: while a
        pop-up is shown, only the pop-up and what is in it; never anything in a hidden pop-up,
        under a shown overlay or a full-window screen, nor a part drawn fully transparent. */
    FocusCycle::Test isSeenNow();

    /** A focus left on what has just been covered goes: keys then reach nothing unseen. */
    void keepFocusOnScreen();

    struct ScreenWatch : juce::ComponentListener
    {
        explicit ScreenWatch (MainComponent& o) : owner (o) {}
        void componentVisibilityChanged (juce::Component&) override { owner.keepFocusOnScreen(); }
        void componentBroughtToFront (juce::Component&) override { owner.keepFocusOnScreen(); }
        MainComponent& owner;
    };
    ScreenWatch screenWatch { *this };

    // Typed while the start decides whether to ask for a sign-in: for the e-mail box, if it does.
    TypedAhead typedAhead;

    void placeAnimatedLayers();
    void animateLayer (juce::Component& layer, ProgressIndex progress, AnimatorIndex animator, bool shown, bool comesToFront,
                       popup::AppearanceGate* keys);

    /** The repository's catalogue on the pages: the same ids in the same order with the same
        latest versions refresh the installed state, anything else rebuilds the three product
        pages, as does a card that a rebuild kept for its run. */
    void applyCatalogue();
    bool pagesKeepRunningCards() const;
    void refreshInstalledState();
    void showUpdateCount();
    void openInstallSelector (const Product& product);
    void installChosenFormats (FormatSelection& selection, const Product& product);
    void openChangeNamePopup();

    //==============================================================================
    // Start-up checks, periodic refresh, application update (MainComponentStartup.cpp);
    // session restore, sign-in, sign-out (MainComponentAccount.cpp); profile, display name
    // and consent (MainComponentProfile.cpp). Network work runs on workers: the window keeps
    // painting while the backend is asked, and a result for a deleted window is dropped.
public:
    /** Every 900000 ms: the connection, then with a session its refresh, a fetch and an update check. */
    void timerCallback() override;

    /** Queues the callback (when set) behind the update check, starting one unless one runs
        or an update installs. */
    void startAppUpdateCheck (std::function<void()> callback);

    /** Installs the release; refused while an install runs. */
    void startAppUpdate (const AppUpdater::VersionInfo& release);

    /** Called when the start-up health check has answered, after the screens and the checks
        that follow it are set going (the first run's intro waits for it). The answer is always
        delivered through the message loop, so an owner sets this right after construction. */
    std::function<void()> onStartupChecked;

    /** The session kept in the keychain (read on the keychain's worker), refreshed and checked
        with the backend. */
    void trySignIn();
    void sendEmailWithOTP (const juce::String& email);
    void verifyOTP (const juce::String& email, const juce::String& code);
    void signedIn (supabase::Session session);
    void signOut();

    void updateProfileInfo();
    void changeDisplayName (const juce::String& name);
    void checkAnalyticsConsent();

private:
    using Alive = juce::Component::SafePointer<MainComponent>;

    /** Runs the result on the message thread with this window, unless it is gone by then. */
    static void deliver (Alive alive, std::function<void (MainComponent&)> result);

    /** The same for a result of one session (`accountChanges` when its work began): dropped
        when that session has ended by then. */
    static void deliver (Alive alive, int session, std::function<void (MainComponent&)> result);

    /** The session expires within 360000 ms (or has expired). */
    static bool expiresSoon (const supabase::Session& session);

    // Start-up and refresh
    void runStartupCheck();
    void checkBackend (std::function<void (bool answered)> onAnswer);
    void backendChecked (bool answered);
    void backendReturned();
    void refreshConnection();
    void refreshSessionThenFetch();
    void sessionRefreshed (const supabase::Session& sent, const supabase::Session& refreshed, bool ok);
    void noUpdateFound();
    void updateFound (const AppUpdater::VersionInfo& release);
    void retryAppUpdate();

    // Account
    // Keychain calls run in keychain order (a sign-out's delete always follows the sign-in's
    // save): the Secret Service, which writes its file on a change, is never waited for here.
    void storeSession (const supabase::Session& session);
    void forgetStoredSession();
    void storedSessionRead (const std::optional<supabase::Session>& stored, int attempt);
    void paintPagesAhead();
    void sessionRestoreChecked (const supabase::Session& session, bool refreshed, int userStatus, int attempt);
    void showSignedOut();
    void endSession();
    void emptyPages();

    // A session the backend refuses (401 or 403 to its own requests) is refreshed once; one
    // that a refresh does not mend ends here, as at a restore.
    void tokenRefused (const juce::String& accessToken);
    void refusedSessionRefreshed (const supabase::Session& sent, const supabase::Session& refreshed, bool ok);
    juce::String refusedToken, mendedToken;

    // Profile and consent
    void consentRecordRead (const juce::var& record, bool found);
    void recordAnalyticsConsent (bool allowed);
    void analyticsConsentSent (bool stored);

    juce::Array<std::function<void (bool)>> backendCheckWaiters;
    bool backendCheckRunning = false;
    int accountChanges = 0;   // sign-ins and sign-outs so far: a restore that began before one is stale
    bool checkingCode = false;  // one code check at a time: the backend takes a code once

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
