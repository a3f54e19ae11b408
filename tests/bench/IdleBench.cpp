// The idle CPU of the built app with its window on the Download page, for catalogues of
// different sizes: a window where nothing moves must cost the same whatever it shows. For
// each size the app starts against the stand-in with a session it restores, settles, and its
// process's CPU time is read from /proc over the measured span. The machine's load averages
// are printed beside each figure: on a busy machine the idle figures rise with the load.
//
// Needs a display and a Secret Service with an unlocked keyring, as the tests do (README).
// It works in a temporary home, runtime folder and system root of its own.
// Arguments: catalogue sizes (default 7 and 10000).
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>
#include <iostream>

#include "AppProcess.h"
#include "BenchSupport.h"
#include "backend/Consent.h"
#include "backend/SessionKeychain.h"

using benchsupport::cpuMsOf;
using benchsupport::now;
using benchsupport::pumpUntil;

namespace
{
    constexpr int settleMs = 40000, measureMs = 25000, reportEveryMs = 10000;
    const juce::String keychainService ("Vexley Kelm"), keychainAccount ("vexley-kelm-account");

    /** Percent of one core the process used over the next `ms` milliseconds. */
    double cpuPercentOver (int pid, int ms)
    {
        const auto cpuBefore = cpuMsOf (pid);
        const auto wallBefore = now();
        pumpUntil ([] { return false; }, ms);
        return 100.0 * (cpuMsOf (pid) - cpuBefore) / (now() - wallBefore);
    }

    /** The idle CPU of the app on a catalogue of that size; negative when it did not start. */
    double idleCpu (int productCount)
    {
        auto backend = benchsupport::startDemoBackend (productCount);
        ::setenv ("SUPABASE_URL", backend->baseUrl().c_str(), 1);

        // A user whose session the app restores, who answered the consent question, so that the
        // Download page is what the window settles on.
        const auto tokens = backend->signIn ("bench@example.com");
        supabase::Session session { tokens.accessToken, tokens.refreshToken, tokens.expiresIn, tokens.expiresAt * 1000 };
        supabase::saveSessionToKeychain (session, keychainService, keychainAccount);
        if (! supabase::readSessionFromKeychain (keychainService, keychainAccount))
        {
            std::cerr << "no keyring to store the session in (run under dbus-run-session with gnome-keyring)\n";
            return -1.0;
        }
        Consent::endpoint = juce::String (backend->baseUrl()) + "/api/kelm/consent";
        bool answered = false;
        Consent::sendAsync (session, false, [&] (bool) { answered = true; });
        pumpUntil ([&] { return answered; }, 10000);

        juce::ChildProcess app;
        int pid = 0;
        if (! app.start (juce::StringArray { VK_APP_EXECUTABLE }, 0)
            || ! pumpUntil ([&] { return (pid = benchsupport::childRunning (VK_APP_EXECUTABLE)) != 0; }, 10000))
        {
            std::cerr << "the app did not start\n";
            return -1.0;
        }

        // Loading the catalogue and its pictures; shown so that a run that has not settled stands out.
        for (int waited = 0; waited < settleMs; waited += reportEveryMs)
            std::cout << "  " << productCount << " products, settling: " << cpuPercentOver (pid, reportEveryMs) << " %\n";

        const auto idle = cpuPercentOver (pid, measureMs);
        std::cout << "idle CPU of the app with " << productCount << " products, " << measureMs / 1000 << " s: " << idle
                  << " % of a core (load averages " << benchsupport::loadAverages() << ")" << std::endl;

        app.kill();
        app.waitForProcessToFinish (5000);
        supabase::deleteSessionFromKeychain (keychainService, keychainAccount);
        return idle;
    }
}

int main (int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back (std::atoi (argv[i]));
    if (sizes.empty())
        sizes = { 7, 10000 };

    const auto folder = benchsupport::makePrivateFolders();

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        vktest::markIntroSeen();

        std::vector<double> figures;
        for (auto size : sizes)
        {
            figures.push_back (idleCpu (size));
            failures += figures.back() < 0.0;
        }

        if (failures == 0 && figures.size() > 1 && figures.front() > 0.0)
            std::cout << "largest catalogue against the smallest: " << figures.back() / figures.front() << " x\n";
    }

    folder.deleteRecursively();
    return failures;
}
