// The main window with 200 products from the stand-in, in a real window on the display:
// switching pages (click to the new page painted), the frames of a pop-up's 270 ms show and
// hide animations, and the window's full repaint with the Download page showing. Then the
// idle CPU of the window, and of the built app started as its own process, each over 10 s.
// Run under a display (xvfb-run); it works in a temporary home and system root of its own.
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>
#include <iostream>
#include <sys/resource.h>

#include "BenchSupport.h"
#include "TestSupport.h"
#include "app/AppProperties.h"
#include "app/MainComponent.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"

using benchsupport::cpuMsOf;
using benchsupport::median;
using benchsupport::now;
using benchsupport::pumpUntil;

namespace
{
    constexpr int productCount = 200;
    constexpr double frameMs = 1000.0 / 60.0;

    double cpuMsOfThisProcess()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
             + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }

    void report (const char* what, std::vector<double> times)
    {
        const auto over = std::count_if (times.begin(), times.end(), [] (double t) { return t > 16.0; });
        std::cout << what << ": " << times.size() << " samples, median " << median (times) << " ms, max "
                  << *std::max_element (times.begin(), times.end()) << " ms, over 16 ms: " << over << "\n";
    }

    /** A click as the system delivers it, at a point of the component. */
    void click (juce::Component& target, juce::Component& window)
    {
        auto* peer = window.getPeer();
        const auto at = window.getLocalArea (&target, target.getLocalBounds()).getCentre().toFloat();
        for (auto modifiers : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, modifiers,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
    }

    /** Paints the whole window as its peer does on a repaint of everything (the software
        renderer into an image of the window's size); returns the time it took. */
    double paintWindow (MainComponent& main)
    {
        static juce::Image image (juce::Image::ARGB, main.getWidth(), main.getHeight(), true);
        const auto start = now();
        juce::Graphics g (image);
        main.paintEntireComponent (g, true);
        return now() - start;
    }

    /** Runs one layer's animation frame by frame, as the display refresh would, timing each
        frame's work: the animators' step and the window's repaint (each frame repaints it all). */
    std::vector<double> animationFrames (MainComponent& main, const std::function<bool()>& finished)
    {
        std::vector<double> frames;
        auto next = now();
        while (! finished() && frames.size() < 200)
        {
            next += frameMs;
            while (now() < next)
                juce::Thread::sleep (1);

            const auto start = now();
            vkanim::VBlankAnimatorUpdater::refreshAll();
            paintWindow (main);
            frames.push_back (now() - start);
        }
        return frames;
    }
}

int main()
{
    const auto folder = benchsupport::makePrivateFolders();

    int failures = 0;
    vktest::prepareDisplay();
    {
        juce::ScopedJuceInitialiser_GUI juce;

        auto backendOwner = benchsupport::startDemoBackend (productCount);
        auto& backend = *backendOwner;

        MainComponent::projectURL = juce::String (backend.baseUrl());
        MainComponent::anonKey = backend.options().anonKey;
        const auto session = benchsupport::signIn (backend);

        auto main = std::make_unique<MainComponent>();
        main->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        main->setTopLeftPosition (0, 0);
        main->setVisible (true);

        auto& repository = DataRepository::getInstance();
        repository.addChangeListener (main.get());
        repository.signIn (session, main->client);
        const auto allLoaded = [&] {
            if (main->downloadSection.scrollView.cardCount() != productCount)
                return false;
            for (auto* card : main->downloadSection.scrollView.cards)
                if (! card->imagesLoaded)
                    return false;
            return true;
        };
        if (! pumpUntil (allLoaded, 120000))
        {
            std::cerr << "the catalogue did not arrive\n";
            return 1;
        }
        pumpUntil ([] { return false; }, 500);
        // The analytics client starts with the first event of the process; in the app that is
        // long before the first page switch.
        posthog::event ("bench_warm_up");

        std::vector<double> repaints;
        for (int i = 0; i < 100; ++i)
            repaints.push_back (paintWindow (*main));
        report ("full repaint of the window, Download page with 200 products", repaints);

        std::vector<double> switches;
        auto& bar = main->leftTabBar;
        for (int round = 0; round < 20; ++round)
            for (auto* tab : std::initializer_list<juce::Button*> { &bar.updateTab, &bar.uninstallTab, &bar.userButton, &bar.downloadTab })
            {
                const auto start = now();
                click (*tab, *main);
                paintWindow (*main);
                switches.push_back (now() - start);
            }
        report ("page switch, click to the new page painted", switches);

        // The format selector over the overlay, as a card's install button opens it, then closed.
        main->setInstallSelector (true);
        main->setOverlay (true);
        report ("format selector show, frame work", animationFrames (*main, [&] { return main->popupProgress[MainComponent::selectorProgress] >= 1.0f; }));
        main->setOverlay (false);
        main->setInstallSelector (false);
        report ("format selector hide, frame work", animationFrames (*main, [&] { return main->popupProgress[MainComponent::selectorProgress] <= 0.0f; }));
        main->setOverlay (true);
        main->setCreditsPopup (true);
        report ("credits show, frame work", animationFrames (*main, [&] { return main->popupProgress[MainComponent::creditsProgress] >= 1.0f; }));
        main->setCreditsPopup (false);
        main->setOverlay (false);
        animationFrames (*main, [&] { return main->popupProgress[MainComponent::overlayProgress] <= 0.0f; });

        pumpUntil ([] { return false; }, 1000);
        const auto cpuBefore = cpuMsOfThisProcess();
        const auto wallBefore = now();
        pumpUntil ([] { return false; }, 10000);
        const auto idle = 100.0 * (cpuMsOfThisProcess() - cpuBefore) / (now() - wallBefore);
        std::cout << "idle CPU of the window with 200 products (stand-in in the same process), 10 s: " << idle << " %\n";

        // The same window with empty pages, to tell what the cards cost while nothing moves.
        main->downloadSection.scrollView.setProducts ({});
        pumpUntil ([] { return false; }, 1000);
        const auto emptyCpuBefore = cpuMsOfThisProcess();
        const auto emptyWallBefore = now();
        pumpUntil ([] { return false; }, 10000);
        std::cout << "idle CPU of the same window with an empty Download page, 10 s: "
                  << 100.0 * (cpuMsOfThisProcess() - emptyCpuBefore) / (now() - emptyWallBefore) << " %\n";

        repository.removeChangeListener (main.get());
        main.reset();
        repository.clear();
        supabase::currentSession.reset();

        // The built app as the user runs it on a later run (no intro), against the stand-in,
        // once it has settled.
        AppProperties properties;
        properties.setStorageParameters (AppProperties::makeOptions());
        properties.getUserSettings()->setValue ("introSeen", true);
        properties.getUserSettings()->saveIfNeeded();
        juce::ChildProcess app;
        ::setenv ("SUPABASE_URL", backend.baseUrl().c_str(), 1);
        if (app.start (juce::StringArray { VK_APP_EXECUTABLE }, 0))
        {
            int pid = 0;
            pumpUntil ([&] { return (pid = benchsupport::childRunning (VK_APP_EXECUTABLE)) != 0; }, 10000);
            pumpUntil ([] { return false; }, 15000);
            const auto appBefore = cpuMsOf (pid);
            const auto appWallBefore = now();
            pumpUntil ([] { return false; }, 10000);
            std::cout << "idle CPU of the app process, 10 s (after 15 s to settle): "
                      << 100.0 * (cpuMsOf (pid) - appBefore) / (now() - appWallBefore) << " %\n";
            app.kill();
        }
        else
        {
            std::cerr << "the app did not start\n";
            ++failures;
        }
    }

    folder.deleteRecursively();
    return failures;
}
