// Install staging that a process left behind when it ended mid-run (a quit or a kill during a
// download) is removed; a run that a live process still uses is never touched.
#include "TestSupport.h"
#include "install/Staging.h"

#include <csignal>
#include <cstdlib>
#include <thread>

namespace
{
    const char* const childRootVariable = "VK_TEST_STAGING_CHILD_ROOT";
    const char* const childUrlVariable = "VK_TEST_STAGING_CHILD_URL";

    /** Far more than is ever sent: the download stays under way. */
    constexpr size_t packageBytes = 4 << 20;

    /** The child's part: a download into a fresh run folder of the root, which never ends
        while the test looks on; the process waits to be killed. */
    void downloadAsAChild (const juce::File& root, const juce::String& url)
    {
        auto stream = zudivadad::staging::openDownload (juce::URL (url), {});
        if (stream == nullptr)
            std::exit (2);
        zudivadad::staging::inFreshFolder (root, [&] (const juce::File& folder) {
            zudivadad::staging::download (*stream, folder.getChildFile ("package.zip"), [] (int) {});
            return folder;
        });
        std::this_thread::sleep_for (std::chrono::minutes (10));
        std::exit (0);
    }

    /** This test program, run again as a process that downloads into the root. */
    class DownloadingProcess
    {
    public:
        DownloadingProcess (const juce::File& root, const juce::String& url)
        {
            ::setenv (childRootVariable, root.getFullPathName().toRawUTF8(), 1);
            ::setenv (childUrlVariable, url.toRawUTF8(), 1);
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            started = process.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                         juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
                                     0);
            ::unsetenv (childRootVariable);
            ::unsetenv (childUrlVariable);
        }

        ~DownloadingProcess() { kill(); }

        void kill()
        {
            if (started && process.isRunning())
                process.kill();
            process.waitForProcessToFinish (20000);
        }

        bool started = false;
        juce::ChildProcess process;
    };

    juce::Array<juce::File> runsIn (const juce::File& root)
    {
        return root.findChildFiles (juce::File::findDirectories, false);
    }

    /** The run folder that appeared since `before`, once its download has written bytes. */
    juce::File waitForNewDownload (const juce::File& root, const juce::Array<juce::File>& before)
    {
        juce::File found;
        vktest::pumpUntil ([&] {
            for (const auto& run : runsIn (root))
                if (! before.contains (run) && run.getChildFile ("package.zip").getSize() > 0)
                    found = run;
            return found != juce::File();
        }, 60000);
        return found;
    }
}

TEST (AbandonedStaging, AStartRemovesTheStagingOfEndedProcessesOnly)
{
    if (const auto* root = std::getenv (childRootVariable))
        downloadAsAChild (juce::File (root), std::getenv (childUrlVariable));

    // The package comes slowly: both downloads stay under way while the test looks on.
    standin::Backend backend;
    backend.route ("GET", "/package.zip", [] (const standin::Request&) {
        standin::Response response;
        response.body.assign (packageBytes, 'p');
        return response;
    });
    standin::Fault slow;
    slow.bytesPerSecond = 32 * 1024;
    backend.setFault ("GET /package.zip", slow);
    ASSERT_GT (backend.start(), 0);
    const auto url = juce::String (backend.baseUrl()) + "/package.zip";

    const auto root = juce::File (juce::SystemStats::getEnvironmentVariable ("VK_TEST_PROCESS_FOLDER", {})).getChildFile ("staging");

    DownloadingProcess killed (root, url);
    ASSERT_TRUE (killed.started);
    const auto killedRun = waitForNewDownload (root, {});
    ASSERT_NE (killedRun, juce::File()) << "the first download never began";

    DownloadingProcess live (root, url);
    ASSERT_TRUE (live.started);
    const auto liveRun = waitForNewDownload (root, { killedRun });
    ASSERT_NE (liveRun, juce::File()) << "the second download never began";

    // A run of this process, and a folder from before runs were locked.
    const auto ownRun = zudivadad::staging::createFreshFolder (root);
    const auto older = root.getChildFile ("older");
    ASSERT_TRUE (older.getChildFile ("unpacked").createDirectory());

    killed.kill();
    ASSERT_TRUE (killedRun.getChildFile ("package.zip").existsAsFile()) << "the kill leaves the partial package";

    zudivadad::staging::removeAbandonedRuns (root);
    EXPECT_FALSE (killedRun.exists());
    EXPECT_FALSE (older.exists());
    EXPECT_TRUE (liveRun.getChildFile ("package.zip").existsAsFile()) << "the live download keeps its package";
    EXPECT_TRUE (ownRun.isDirectory());
    EXPECT_TRUE (live.process.isRunning());

    // Once its process has ended, the other run goes too; this process's run stays until it ends.
    live.kill();
    zudivadad::staging::removeAbandonedRuns (root);
    EXPECT_FALSE (liveRun.exists());
    EXPECT_EQ (runsIn (root), juce::Array<juce::File> (ownRun));

    zudivadad::staging::removeRunOf (ownRun.getChildFile ("unpacked").getChildFile ("plan.json"));
    EXPECT_TRUE (runsIn (root).isEmpty());
}
