// A descriptor closed a second time while another thread runs may by then be that thread's
// (a file, a socket, the X connection). These tests run page tests in a process of their
// own with a library preloaded that reports any close of a descriptor that is not open
// while more than one thread runs.
#include "AppProcess.h"
#include "TestSupport.h"

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
    /** A second thread that only waits, so that the process has more than one. */
    class WaitingThread
    {
    public:
        WaitingThread() : thread ([this] {
            std::unique_lock<std::mutex> scope (lock);
            changed.wait (scope, [this] { return done; });
        }) {}

        ~WaitingThread()
        {
            {
                const std::lock_guard<std::mutex> scope (lock);
                done = true;
            }
            changed.notify_all();
            thread.join();
        }

    private:
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        std::thread thread;
    };

    struct Run
    {
        int exitStatus = -1;
        juce::String report;
        juce::String output;
    };

    /** This test program with the one test, the checking library preloaded. */
    Run runUnderCheck (const juce::String& test)
    {
        const auto folder = vktest::processFolder().getChildFile ("second-close-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        const auto report = folder.getChildFile ("report.txt");
        const auto output = folder.getChildFile ("output.txt");

        std::vector<std::string> texts;
        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp (*entry, "LD_PRELOAD=", 11) != 0 && std::strncmp (*entry, "VK_SECOND_CLOSE_REPORT=", 23) != 0)
                texts.emplace_back (*entry);
        texts.push_back (std::string ("LD_PRELOAD=") + VK_SECOND_CLOSE_LIBRARY);
        texts.push_back ("VK_SECOND_CLOSE_REPORT=" + report.getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& text : texts)
            envp.push_back (text.data());
        envp.push_back (nullptr);

        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const auto filter = "--gtest_filter=" + test.toStdString();
        char* argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (filter.c_str()), nullptr };

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&files, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const auto spawned = ::posix_spawn (&pid, program.c_str(), &files, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy (&files);

        Run run;
        if (spawned != 0)
            return run;

        // Generous, only to catch a hang: the test takes seconds even on a loaded machine.
        const auto deadline = juce::Time::getMillisecondCounter() + 240000;
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid (pid, &status, WNOHANG)) == 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (20);
        if (ended == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        else if (ended == pid && WIFEXITED (status))
        {
            run.exitStatus = WEXITSTATUS (status);
        }
        run.report = report.loadFileAsString();
        run.output = output.loadFileAsString();
        return run;
    }
}

TEST (RunCommand, GivesAProgramsOutputWhileAnotherThreadRuns)
{
    const WaitingThread other;
    const auto result = vktest::runCommand ({ "echo", "one two" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.output, "one two\n");
    EXPECT_EQ (vktest::runCommand ({ "sh", "-c", "exit 3" }).exitCode, 3);
}

// The check's own control: a deliberate second close with a thread running.
TEST (SecondClose, ADescriptorClosedAgainIsRefused)
{
    const WaitingThread other;
    const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::close (fd), 0);
    EXPECT_EQ (::close (fd), -1);
    EXPECT_EQ (errno, EBADF);
}

TEST (SecondClose, NoDescriptorIsClosedTwiceWhileOtherThreadsRun)
{
    const auto control = runUnderCheck ("SecondClose.ADescriptorClosedAgainIsRefused");
    ASSERT_EQ (control.exitStatus, 0) << control.output;
    EXPECT_TRUE (control.report.startsWith ("close(")) << "the check saw no second close: " << control.report;

    // A page made with workers already running: the first component makes JUCE's desktop,
    // which asks a program for the theme. A command run while another thread waits. A program
    // whose output a page test reads while the page's workers run.
    for (auto* test : { "UninstallPage.RefreshKeepsCardsAndChoicesUntilTheDiskChanges",
                        "RunCommand.GivesAProgramsOutputWhileAnotherThreadRuns",
                        "UninstallPage.AnOpenFileKeepsTheProductUntilItsProgramHasEnded" })
    {
        const auto run = runUnderCheck (test);
        EXPECT_EQ (run.exitStatus, 0) << test << "\n" << run.output;
        EXPECT_EQ (run.report, "") << test;
    }
}
