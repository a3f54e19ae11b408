// The built app's start on a later run (no intro), against the stand-in on loopback: the time
// from launch until the window shows the sign-in screen as it settles (no session stored), and
// until it shows the Download page with its pictures as it settles (a session stored in the
// keyring and an image cache that an earlier run filled). "Shows as it settles" is measured
// on the display: the window's pixels match a picture of the settled window, taken once after
// a run that was given time to settle. Also the first analytics event recorded by a process,
// on its calling thread.
//
// Needs a display and a Secret Service with an unlocked keyring, as the tests do (README).
// It works in a temporary home, runtime folder and system root of its own.
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <cstdlib>
#include <iostream>

#include "AppProcess.h"
#include "BenchSupport.h"
#include "backend/Consent.h"
#include "backend/PostHog.h"
#include "backend/SessionKeychain.h"

using benchsupport::median;
using benchsupport::now;

namespace
{
    constexpr int runs = 7;
    constexpr int productCount = 12;
    constexpr int settleMs = 5000;
    constexpr int timeoutMs = 20000;
    const juce::String keychainService ("Vexley Kelm"), keychainAccount ("vexley-kelm-account");

    /** The app's main window on the display, read straight from the X server through shared
        memory: a poll then costs well under a millisecond. Read through the X socket instead,
        the 3 MB picture took up to 50 ms while the app painted, which both delayed the
        measurement and held up the app's own drawing on the same server. */
    class AppWindows
    {
    public:
        AppWindows() : display (XOpenDisplay (nullptr))
        {
            // A window may vanish between the listing and the look at it.
            XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });

            if (display != nullptr && XShmQueryExtension (display))
            {
                const auto screen = DefaultScreen (display);
                image = XShmCreateImage (display, DefaultVisual (display, screen), (unsigned int) DefaultDepth (display, screen),
                                         ZPixmap, nullptr, &segment, width, height);
                if (image != nullptr)
                {
                    segment.shmid = shmget (IPC_PRIVATE, (size_t) (image->bytes_per_line * image->height), IPC_CREAT | 0600);
                    segment.shmaddr = image->data = segment.shmid >= 0 ? (char*) shmat (segment.shmid, nullptr, 0) : (char*) -1;
                    segment.readOnly = False;
                    attached = segment.shmaddr != (char*) -1 && XShmAttach (display, &segment);
                    XSync (display, False);
                    if (segment.shmid >= 0)
                        shmctl (segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
                }
            }
        }

        ~AppWindows()
        {
            if (attached)
                XShmDetach (display, &segment);
            if (image != nullptr)
            {
                if (segment.shmaddr != (char*) -1)
                    shmdt (segment.shmaddr);
                image->data = nullptr;
                XDestroyImage (image);
            }
            if (display != nullptr)
                XCloseDisplay (display);
        }

        bool isOpen() const { return display != nullptr; }

        /** The viewable top-level window titled "Vexley Kelm", or 0. */
        Window mainWindow()
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            Window found = 0;
            if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
                return 0;

            for (unsigned int i = 0; i < count && found == 0; ++i)
            {
                XWindowAttributes attributes {};
                XTextProperty name {};
                if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                    && attributes.width == width && attributes.height == height
                    && XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
                {
                    if (juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems) == "Vexley Kelm")
                        found = children[i];
                    XFree (name.value);
                }
            }
            if (children != nullptr)
                XFree (children);
            return found;
        }

        /** What the window shows now, as 0x00RRGGBB words; empty when it cannot be read. */
        std::vector<uint32_t> pixels (Window window)
        {
            std::vector<uint32_t> result;
            if (attached)
            {
                if (XShmGetImage (display, window, image, 0, 0, AllPlanes))
                    copyOut (*image, result);
                return result;
            }

            if (auto* slow = XGetImage (display, window, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap))
            {
                copyOut (*slow, result);
                XDestroyImage (slow);
            }
            return result;
        }

    private:
        static constexpr int width = 1100, height = 750;

        static void copyOut (XImage& from, std::vector<uint32_t>& to)
        {
            to.resize ((size_t) (width * height));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    to[(size_t) (y * width + x)] = (uint32_t) XGetPixel (&from, x, y) & 0xffffffu;
        }

        ::Display* display;
        XShmSegmentInfo segment {};
        XImage* image = nullptr;
        bool attached = false;
    };

    /** Nearly all pixels within a small distance: a blinking caret or a spinner may differ. */
    bool matches (const std::vector<uint32_t>& shown, const std::vector<uint32_t>& settled)
    {
        if (shown.size() != settled.size() || shown.empty())
            return false;

        size_t differing = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            for (int shift : { 0, 8, 16 })
                if (std::abs ((int) ((shown[i] >> shift) & 0xff) - (int) ((settled[i] >> shift) & 0xff)) > 6)
                {
                    ++differing;
                    break;
                }
        return differing < shown.size() / 500;
    }

    /** One launch of the built app: the time until its window shows the settled picture
        (negative when it did not within the time-out), or, without a picture yet, the settled
        picture itself after settleMs. */
    juce::String appExecutable { VK_APP_EXECUTABLE };

    double launch (AppWindows& display, std::vector<uint32_t>& settled)
    {
        juce::ChildProcess app;
        const auto start = now();
        if (! app.start (juce::StringArray { appExecutable }, 0))
            return -1.0;

        double shownAfter = -1.0;
        Window window = 0;
        while (now() - start < timeoutMs)
        {
            if (window == 0)
                window = display.mainWindow();

            if (window != 0 && ! settled.empty() && matches (display.pixels (window), settled))
            {
                shownAfter = now() - start;
                break;
            }
            if (window != 0 && settled.empty() && now() - start > settleMs)
            {
                settled = display.pixels (window);
                shownAfter = now() - start;
                break;
            }
            juce::Thread::sleep (1);
        }

        app.kill();
        app.waitForProcessToFinish (5000);
        juce::Thread::sleep (300);  // the display forgets the window
        return shownAfter;
    }

    /** Times of `runs` launches to the settled picture of a first, unmeasured launch. */
    std::vector<double> timeStarts (AppWindows& display, const char* what)
    {
        std::vector<uint32_t> settled;
        if (launch (display, settled) < 0.0)
        {
            std::cerr << what << ": the window did not show\n";
            return {};
        }

        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            if (const auto t = launch (display, settled); t >= 0.0)
                times.push_back (t);
            else
                std::cerr << what << ": run " << run << " never showed the settled window\n";
        return times;
    }

    void report (const char* what, const std::vector<double>& times)
    {
        if (times.empty())
            return;
        std::cout << what << ": median " << median (times) << " ms, min " << *std::min_element (times.begin(), times.end())
                  << " ms, max " << *std::max_element (times.begin(), times.end()) << " ms (" << times.size() << " runs)\n";
    }
}

int main (int argc, char** argv)
{
    // Another build of the app may be timed in the same way: its executable as the argument.
    if (argc > 1)
        appExecutable = argv[1];

    const auto folder = benchsupport::makePrivateFolders();

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        // The first event of a process builds the analytics client on the calling thread.
        const auto eventStart = now();
        posthog::event ("bench_first_event");
        std::cout << "first analytics event on the calling thread: " << now() - eventStart << " ms\n";

        AppWindows display;
        if (! display.isOpen())
        {
            std::cerr << "no display\n";
            return 1;
        }

        auto backend = benchsupport::startDemoBackend (productCount);
        ::setenv ("SUPABASE_URL", backend->baseUrl().c_str(), 1);
        vktest::markIntroSeen();
        supabase::deleteSessionFromKeychain (keychainService, keychainAccount);

        const auto signInTimes = timeStarts (display, "sign-in screen");
        report ("launch to the sign-in screen painted", signInTimes);

        // A user whose session the app restores, who answered the consent question, so that
        // the Download page is what the window settles on.
        const auto tokens = backend->signIn ("bench@example.com");
        supabase::Session session { tokens.accessToken, tokens.refreshToken, tokens.expiresIn, tokens.expiresAt * 1000 };
        supabase::saveSessionToKeychain (session, keychainService, keychainAccount);
        if (! supabase::readSessionFromKeychain (keychainService, keychainAccount))
        {
            std::cerr << "no keyring to store the session in (run under dbus-run-session with gnome-keyring)\n";
            return 1;
        }
        Consent::endpoint = juce::String (backend->baseUrl()) + "/api/kelm/consent";
        bool answered = false;
        Consent::sendAsync (session, false, [&] (bool) { answered = true; });
        benchsupport::pumpUntil ([&] { return answered; }, 10000);

        // The unmeasured first launch fills the image cache and gives the settled picture.
        const auto pageTimes = timeStarts (display, "Download page");
        report ("launch to the Download page painted (session restored, image cache warm)", pageTimes);

        failures += signInTimes.empty() + pageTimes.empty();
        supabase::deleteSessionFromKeychain (keychainService, keychainAccount);
    }

    folder.deleteRecursively();
    return failures;
}
