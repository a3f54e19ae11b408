// The stand-in program as the demo runs it: a stop request ends it, cleanly, whenever it comes.
#include "ChildProgram.h"
#include "TestSupport.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** The program started on a free port with a work folder, its output on a pipe. */
    class StandinProgram : public vktest::ChildProgram
    {
    public:
        explicit StandinProgram (const juce::File& workFolder)
            : ChildProgram ({ VK_STANDIN_EXECUTABLE, "--port", "0", "--work-dir", workFolder.getFullPathName().toStdString() })
        {
        }

        /** Whether it says that it serves, within the limit. */
        bool waitUntilServing (int timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            std::string said;
            while (said.find ("stand-in backend on") == std::string::npos)
            {
                const auto now = juce::Time::getMillisecondCounter();
                pollfd ready { output, POLLIN, 0 };
                if (now >= deadline || ::poll (&ready, 1, (int) (deadline - now)) <= 0)
                    return false;
                char buffer[512];
                const auto got = ::read (output, buffer, sizeof (buffer));
                if (got <= 0)
                    return false;
                said.append (buffer, (size_t) got);
            }
            return true;
        }

        /** Whether the program has taken the signal in hand (caught or held back), within the limit. */
        bool waitUntilItTakes (int signal, int timeoutMs) const
        {
            const auto bit = 1ull << (signal - 1);
            return vktest::pumpUntil ([&] {
                std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
                unsigned long long taken = 0;
                for (std::string line; std::getline (status, line);)
                    if (line.rfind ("SigBlk:", 0) == 0 || line.rfind ("SigCgt:", 0) == 0)
                        taken |= std::stoull (line.substr (7), nullptr, 16);
                return (taken & bit) != 0;
            }, timeoutMs);
        }

        /** How it ended, once it has, within the limit; nothing when it runs on. */
        std::optional<int> waitForEnd (int timeoutMs)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            for (;;)
            {
                int status = 0;
                if (::waitpid (pid, &status, WNOHANG) == pid)
                {
                    ended = true;
                    return status;
                }
                if (juce::Time::getMillisecondCounter() >= deadline)
                    return std::nullopt;
                juce::Thread::sleep (5);
            }
        }
    };
}

TEST (StandinProgram, AStopSignalAlwaysEndsIt)
{
    // Once it serves, its threads are there to take a signal in place of the one that waits:
    // those starts are many.
    struct Case { int signal; bool serving; const char* when; int starts; };
    const Case cases[] {
        { SIGTERM, false, "SIGTERM while it starts", 4 },
        { SIGINT, false, "SIGINT while it starts", 4 },
        { SIGTERM, true, "SIGTERM once it serves", 20 },
        { SIGINT, true, "SIGINT once it serves", 20 },
    };
    const auto work = vktest::processFolder().getChildFile ("backend");
    for (const auto& c : cases)
    {
        for (int round = 0; round < c.starts; ++round)
        {
            StandinProgram standin (work);
            ASSERT_GT (standin.pid, 0);
            if (c.serving)
                ASSERT_TRUE (standin.waitUntilServing (30000)) << c.when;
            else
                ASSERT_TRUE (standin.waitUntilItTakes (c.signal, 30000)) << c.when;

            ASSERT_EQ (::kill (standin.pid, c.signal), 0);
            const auto status = standin.waitForEnd (30000);
            ASSERT_TRUE (status.has_value()) << c.when << ", round " << round << ": the stop request was missed";
            EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << c.when << ", round " << round;
        }
    }
}
