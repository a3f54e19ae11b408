// The end of a process with workers still running (a quit, or a test that ends during a
// load): no worker runs on into JUCE's shut-down singletons or destroyed statics.
#include "TestSupport.h"
#include "backend/S3ImageCache.h"
#include "platform/Worker.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    const char* const childMarkerVariable = "VK_TEST_EXIT_CHILD_MARKER";

    /** This test, run again as a process of its own with the marker's path: its exit code
        (-1 when it did not end within a minute, a bound only against a hang). */
    int runAsChild (const juce::File& marker)
    {
        ::setenv (childMarkerVariable, marker.getFullPathName().toRawUTF8(), 1);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        juce::ChildProcess child;
        const bool started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                              juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
                                          0);
        ::unsetenv (childMarkerVariable);
        if (! started)
            return -1;
        if (! child.waitForProcessToFinish (60000))
        {
            child.kill();
            return -1;
        }
        return (int) child.getExitCode();
    }

    std::optional<juce::File> childMarker()
    {
        if (const auto* path = std::getenv (childMarkerVariable))
            return juce::File (path);
        return std::nullopt;
    }

    // Set as the child's test body ends; its worker goes on after that.
    std::atomic<bool> testBodyEnded { false };
}

// A load that ends soon after the test: the process waits for it, and it still finds the
// message manager, a typeface and the image cache's lock.
TEST (ProcessExit, ALoadStillRunningAtTheEndEndsBeforeWhatItUses)
{
    if (const auto marker = childMarker())
    {
        ASSERT_TRUE (platform::launchWorker ([marker = *marker] {
            while (! testBodyEnded)
                std::this_thread::yield();
            // Long enough for the process to be gone without the wait at its end.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            juce::MessageManager::callAsync ([] {});
            const auto width = juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain).getStringWidthFloat ("Aurora");
            const juce::ScopedLock scope (S3ImageCache::lock);
            marker.replaceWithText (width > 0 ? "ended" : "no width");
        }));
        testBodyEnded = true;
        return;
    }

    const auto marker = vktest::processFolder().getChildFile ("marker");
    EXPECT_EQ (runAsChild (marker), 0);
    EXPECT_EQ (marker.loadFileAsString(), "ended");
}

// A load that outlasts the bound (a stalled network read) does not hold the end: the process
// ends with its result and destroys nothing the load may still use.
TEST (ProcessExit, ALoadPastTheBoundEndsWithTheProcessWhichDestroysNothing)
{
    if (const auto marker = childMarker())
    {
        struct Static
        {
            explicit Static (juce::File f) : file (std::move (f)) {}
            ~Static() { file.replaceWithText ("destroyed"); }
            juce::File file;
        };
        static Static destroyedAtExit (*marker);

        ASSERT_TRUE (platform::launchWorker ([] {
            std::this_thread::sleep_for (std::chrono::minutes (2));
        }));
        return;
    }

    const auto marker = vktest::processFolder().getChildFile ("marker");
    EXPECT_EQ (runAsChild (marker), 0);
    EXPECT_FALSE (marker.exists());
}
