// The uninstall helper's look at what running processes use, against another user's processes
// made to hold it: files on a file system that never answers, and thousands of descriptor
// tables.
#include "HelperProcess.h"
#include "StalledFileSystem.h"
#include "TestSupport.h"
#include "install/PluginInstallChecker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    juce::File writeBundle (const juce::String& name)
    {
        const auto program = PluginInstallChecker::getDestDirectory ("SystemVST3").getChildFile (name + ".vst3/Contents/MacOS/" + name);
        program.getParentDirectory().createDirectory();
        program.replaceWithText ("program");
        return program;
    }

    vktest::HelperRun uninstall (const juce::File& bundle)
    {
        vktest::HelperLaunch launch;
        launch.arguments = { vktest::helperTool ("PluginUninstallHelper"), "--delete", bundle.getFullPathName().toStdString() };
        launch.environment = vktest::rootEnvironment (vktest::testUser());
        // A generous deadline, only so that a helper that hangs fails the test instead of
        // holding it: the helper bounds its own look at the processes.
        return vktest::runHelperProcess (launch, 60000);
    }

    /** Starts a process that runs `setUp` as root, becomes `user` and then waits until it is
        killed (or this process ends); returns once `setUp` has run, or -1 when it failed. */
    pid_t park (uid_t user, const std::function<bool()>& setUp)
    {
        int ready[2];
        if (::pipe2 (ready, O_CLOEXEC) != 0)
            return -1;
        const auto child = ::fork();
        if (child == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            const bool done = setUp() && ::setgroups (0, nullptr) == 0 && ::setgid (user) == 0 && ::setuid (user) == 0;
            if (! done || ::write (ready[1], "x", 1) != 1)
                ::_exit (1);
            for (;;)
                ::pause();
        }
        ::close (ready[1]);
        char byte = 0;
        const bool started = child > 0 && ::read (ready[0], &byte, 1) == 1;
        ::close (ready[0]);
        if (child > 0 && ! started)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
        return started ? child : -1;
    }

    void end (pid_t child)
    {
        if (child > 0)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
    }
}

// The look at what processes use used to stat() every descriptor, working folder and root of
// every process: a user holding a file on their own FUSE mount, whose attributes never came,
// stopped every later uninstall of every user in the kernel for as long as they liked.
TEST (InUseCheck, AnotherUsersFileSystemThatNeverAnswersHoldsNoUninstall)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system and act for another user";
    // Another account than the one the uninstall is for.
    const auto user = (uid_t) (vktest::testUser() - 1);
    vktest::StalledFileSystem fuse (vktest::processFolder().getChildFile ("stalled"), user);
    if (fuse.unavailable.isNotEmpty())
        GTEST_SKIP() << "FUSE not available: " << fuse.unavailable;

    const auto point = fuse.mountPoint.getFullPathName().toStdString();
    const auto file = point + "/file", folder = point + "/dir";
    const pid_t holders[] = {
        park (user, [&] { return ::open (file.c_str(), O_RDONLY) >= 0; }),
        park (user, [&] { return ::chdir (folder.c_str()) == 0; }),
        park (user, [&] { return ::chroot (point.c_str()) == 0 && ::chdir ("/") == 0; }),
    };
    const auto bundle = writeBundle ("Foo").getParentDirectory().getParentDirectory().getParentDirectory();

    ASSERT_TRUE (fuse.stall());
    // The stall holds what looks at a file there: a probe is held, and said to be.
    const auto probe = ::fork();
    if (probe == 0)
    {
        struct stat info {};
        ::_exit (::stat (file.c_str(), &info));
    }
    EXPECT_EQ (fuse.heldRequests (30000), std::vector<pid_t> { probe });

    const auto run = uninstall (bundle);
    EXPECT_TRUE (run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ (run.output, "Removed " + bundle.getFullPathName().toStdString() + "\nResult: removed 1 of 1 paths\n");
    EXPECT_FALSE (bundle.exists());
    EXPECT_EQ (fuse.heldRequests (0), std::vector<pid_t>()) << "the helper asked the stalled file system";

    for (auto holder : holders)
    {
        EXPECT_GT (holder, 0) << "a holder could not be set up";
        end (holder);
    }
    fuse.abort();
    ::waitpid (probe, nullptr, 0);
}

// Tasks with descriptor tables of their own used to be compared with every table read before:
// one process of 10,000 such threads made another user's uninstall take a minute and a half.
// Among them one table holds the bundle's program.
TEST (InUseCheck, TenThousandDescriptorTablesAreLookedThroughInTime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for other users";
    constexpr int threads = 10000;
    const auto program = writeBundle ("Foo");
    const auto bundle = program.getParentDirectory().getParentDirectory().getParentDirectory();
    const auto programPath = program.getFullPathName().toStdString();

    // Another account than the one the uninstall is for.
    const auto other = (uid_t) (vktest::testUser() - 1);
    const auto holder = park (other, [&]
    {
        const int fd = ::open (programPath.c_str(), O_RDONLY);
        static std::atomic<int> started { 0 }, unshared { 0 };
        static int held = -1;
        held = fd;
        pthread_attr_t small;
        pthread_attr_init (&small);
        pthread_attr_setstacksize (&small, 64 << 10);
        for (int i = 0; i < threads; ++i)
        {
            pthread_t thread;
            // Each thread takes a copy of the table, and all but the last let the program go.
            auto* last = reinterpret_cast<void*> (i == threads - 1 ? 1 : 0);
            if (::pthread_create (&thread, &small, [] (void* keep) -> void*
                {
                    if (::unshare (CLONE_FILES) == 0)
                    {
                        if (keep == nullptr)
                            ::close (held);
                        ++unshared;
                    }
                    ++started;
                    for (;;)
                        ::pause();
                }, last) != 0)
                return false;
        }
        while (started < threads)
            ::sched_yield();
        ::close (fd);
        return fd >= 0 && unshared == threads;
    });
    ASSERT_GT (holder, 0) << "could not start " << threads << " threads";

    const auto run = uninstall (bundle);
    end (holder);
    // Found, or past the helper's limit on a loaded machine refused as unknown: never waited
    // for beyond it, and never removed while in use.
    const juce::String output (run.output);
    EXPECT_TRUE (run.exited) << "signal " << run.signal << "\n" << output;
    const bool found = output.startsWith ("In use: " + bundle.getFullPathName() + " is open in process " + juce::String (holder) + " (")
                    && output.endsWith ("Result: nothing removed, files in use\n");
    const bool unknown = output == "Refused: could not check whether " + bundle.getFullPathName() + " is in use within 15 seconds\n"
                                   "Result: nothing removed\n";
    EXPECT_TRUE (found || unknown) << output;
    EXPECT_TRUE (bundle.isDirectory());
}
