#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>

using namespace platform;

namespace
{
    /** Collects what a listener hands over, from the listener's thread. */
    struct Received
    {
        SingleInstance::Listener::Callback recorder()
        {
            return [this] (const juce::String& line) {
                std::lock_guard<std::mutex> guard (lock);
                lines.add (line);
            };
        }

        juce::StringArray get()
        {
            std::lock_guard<std::mutex> guard (lock);
            return lines;
        }

        std::mutex lock;
        juce::StringArray lines;
    };
}

TEST (SingleInstance, ACommandLineReachesTheListener)
{
    Received received;
    SingleInstance::Listener listener (received.recorder());
    ASSERT_TRUE (listener.isListening());

    EXPECT_TRUE (SingleInstance::sendToRunningInstance ("\"VOR.ADERIDODODAV.URURUREDOV://UPDATE\" more text"));
    EXPECT_TRUE (SingleInstance::sendToRunningInstance (juce::String::fromUTF8 ("caf\xc3\xa9")));
    EXPECT_TRUE (SingleInstance::sendToRunningInstance (""));

    juce::StringArray expected;
    expected.add ("\"VOR.ADERIDODODAV.URURUREDOV://UPDATE\" more text");
    expected.add (juce::String::fromUTF8 ("caf\xc3\xa9"));
    expected.add ("");
    EXPECT_EQ (received.get(), expected);
}

TEST (SingleInstance, NobodyListeningMeansNotDelivered)
{
    EXPECT_FALSE (SingleInstance::sendToRunningInstance ("anything"));
}

TEST (SingleInstance, AStaleSocketFileIsReplacedAndASecondListenerIsRefused)
{
    // What a crashed instance leaves behind: a bound socket nobody listens on.
    const auto path = SingleInstance::socketFile();
    {
        const int stale = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, path.getFullPathName().toRawUTF8());
        ASSERT_EQ (::bind (stale, (sockaddr*) &address, sizeof (address)), 0);
        ::close (stale);
    }
    ASSERT_TRUE (path.exists());

    Received received;
    SingleInstance::Listener first (received.recorder());
    EXPECT_TRUE (first.isListening());

    // The second one finds the first alive; its probe is not taken for a command line.
    SingleInstance::Listener second ([] (const juce::String&) {});
    EXPECT_FALSE (second.isListening());
    EXPECT_TRUE (SingleInstance::sendToRunningInstance ("still the first"));

    EXPECT_EQ (received.get(), juce::StringArray ("still the first"));
}

// The lock decides who runs: the first launch, and never a second one while it starts.
TEST (SingleInstance, OneLaunchTakesTheLockTheOthersHandOverOrWait)
{
    using Launch = SingleInstance::Launch;
    EXPECT_EQ (SingleInstance::claimOrHandOver ("first", SingleInstance::socketFile(), 0), Launch::instance);

    // The instance is not listening yet: a second launch waits, then ends rather than run too.
    EXPECT_EQ (SingleInstance::claimOrHandOver ("second", SingleInstance::socketFile(), 200), Launch::failed);

    // A launch that is still waiting when the instance starts listening is handed over.
    auto late = std::async (std::launch::async, [] { return SingleInstance::claimOrHandOver ("late"); });
    vktest::pump (100);
    Received received;
    SingleInstance::Listener listener (received.recorder());
    ASSERT_TRUE (listener.isListening());
    EXPECT_EQ (late.get(), Launch::handedOver);
    EXPECT_EQ (SingleInstance::claimOrHandOver ("later"), Launch::handedOver);

    EXPECT_EQ (received.get(), juce::StringArray ("late", "later"));
}
