#include <juce_gui_basics/juce_gui_basics.h>

#include "AppProperties.h"
#include "IntroScreen.h"
#include "MainComponent.h"
#include "UpdateUrl.h"
#include "backend/PostHog.h"
#include "install/AppUpdater.h"
#include "pages/DownloadCard.h"
#include "platform/Keychain.h"
#include "platform/SingleInstance.h"
#include "platform/Worker.h"
#include "platform/gui/Activation.h"
#include "platform/gui/FontFolders.h"
#include "platform/gui/WindowSize.h"
#include "ui/ScreenBackdrop.h"

namespace juce
{
    extern const char* const* juce_argv;
    extern int juce_argc;
}

class VeruroZizaApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Vexley Kelm"; }
    const juce::String getApplicationVersion() override { return AppUpdater::currentVersion; }
    // One instance per user is kept by the hand-over in main(): JUCE's own lock on Linux is
    // one file for the whole machine and cannot pass a command line on.
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // First, while the process is small: without a desktop settings service JUCE forks a
        // process here to ask for the theme, and every page written before a fork costs a
        // copy-on-write fault when it is written again afterwards.
        juce::Desktop::getInstance();

        // The Secret Service connection opens meanwhile, ready for the session restore.
        platform::inKeychainOrder ([] { platform::connectSystemKeychain(); });

        platform::limitFontScanToDefaultFaces();

        // The Download page's first cards then find their embedded pictures ready, and the
        // window's first paint its screen backdrop.
        DownloadCard::prepareEmbeddedPictures();
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            prepareScreenBackdrop (MainComponent::windowWidth, MainComponent::windowHeight, (float) display->scale);

        // Later launches reach us through our own socket; hand them to the message thread.
        instanceListener = std::make_unique<platform::SingleInstance::Listener> ([] (const juce::String& line)
        {
            juce::MessageManager::callAsync ([line]
            {
                if (auto* app = dynamic_cast<VeruroZizaApplication*> (juce::JUCEApplication::getInstance()))
                    app->anotherInstanceStarted (line);
            });
        });

        const bool launchedWithUpdateUrl = isUpdateUrl (commandLine);

        appProperties.setStorageParameters (AppProperties::makeOptions());
        const bool introSeen = appProperties.getUserSettings()->getBoolValue ("introSeen", false);

        // Building the window's content runs the start-up checks, on the first run too.
        auto window = std::make_unique<MainWindow> (getApplicationName());

        if (introSeen)
        {
            showMainWindow (std::move (window), launchedWithUpdateUrl);
            return;
        }

        // First run: the window waits, hidden, while the intro plays; later launches and
        // opened URLs are ignored until it shows (mainWindow stays empty). The intro starts
        // once the health check has answered, and the checks that follow run behind it.
        window->setVisible (false);
        windowBehindIntro = std::move (window);
        windowBehindIntro->mainComponent->onStartupChecked = [this, launchedWithUpdateUrl] { playIntro (launchedWithUpdateUrl); };
    }

    void shutdown() override
    {
        posthog::event ("app_quit");
        // Quitting during the intro: it goes with the hidden window, and nothing is stored.
        delete intro.getComponent();
        windowBehindIntro.reset();
        mainWindow.reset();
        instanceListener.reset();

        // Workers still running would use what goes after this (the message manager, the
        // catalogue repository, the image cache): no new ones, and the running ones get a
        // bounded time to end first. One that outlasts it ends with the process, which then
        // destroys nothing: the settings are saved first.
        platform::stopWorkersBeforeExit (platform::workerStopTimeoutMs, getApplicationReturnValue(),
                                         [this] { appProperties.getUserSettings()->saveIfNeeded(); });
    }

    void anotherInstanceStarted (const juce::String& commandLine) override
    {
        if (mainWindow == nullptr)
            return;

        bringMainWindowForward();
        if (isUpdateUrl (commandLine))
            mainWindow->mainComponent->showUpdateSection();
    }

    void systemRequestedQuit() override
    {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel()
                                  .findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            auto* content = new MainComponent();
            setContentOwned (content, true);
            mainComponent = content;
            setResizable (false, false);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        // JUCE replaces the window's size hints each time it places the window (the last
        // time before the window is first shown included) and once more at its first
        // paint: set them again right after each.
        void moved() override
        {
            DocumentWindow::moved();
            platform::keepWindowSizeFixed (*this);
        }

        void resized() override
        {
            DocumentWindow::resized();
            platform::keepWindowSizeFixed (*this);
        }

        // Over the children, as the window's own paint is left out while an opaque screen
        // covers it.
        void paintOverChildren (juce::Graphics&) override
        {
            if (! paintedOnce)
            {
                platform::keepWindowSizeFixed (*this);
                paintedOnce = true;
            }
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

        MainComponent* mainComponent = nullptr;

    private:
        bool paintedOnce = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    void playIntro (bool selectUpdatePage)
    {
        intro = IntroScreen::show ([this, selectUpdatePage]
        {
            auto* settings = appProperties.getUserSettings();
            settings->setValue ("introSeen", true);
            settings->saveIfNeeded();
            showMainWindow (std::move (windowBehindIntro), selectUpdatePage);
        });
    }

    void showMainWindow (std::unique_ptr<MainWindow> window, bool selectUpdatePage)
    {
        mainWindow = std::move (window);
        bringMainWindowForward();
        if (selectUpdatePage)
            mainWindow->mainComponent->showUpdateSection();
    }

    void bringMainWindowForward()
    {
        if (mainWindow->isMinimised())
            mainWindow->setMinimised (false);
        mainWindow->setVisible (true);
        mainWindow->toFront (true);
        platform::activateApplication (*mainWindow);
    }

    std::unique_ptr<MainWindow> mainWindow;
    AppProperties appProperties;
    std::unique_ptr<MainWindow> windowBehindIntro;
    juce::Component::SafePointer<IntroScreen> intro;
    std::unique_ptr<platform::SingleInstance::Listener> instanceListener;
};

juce::JUCEApplicationBase* juce_CreateApplication() { return new VeruroZizaApplication(); }

int main (int argc, char* argv[])
{
    // A later launch hands its command line to the running instance and ends.
    juce::juce_argc = argc;
    juce::juce_argv = const_cast<const char* const*> (argv);
    using platform::SingleInstance::Launch;
    switch (platform::SingleInstance::claimOrHandOver (juce::JUCEApplicationBase::getCommandLineParameters()))
    {
        case Launch::handedOver: return 0;
        case Launch::failed:     return 1;
        case Launch::instance:   break;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
