#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>

using namespace platform;

TEST (SingleInstance, ACommandLineReachesTheListener)
{
    std::mutex lock;
    juce::StringArray received;
    SingleInstance::Listener listener ([&] (const juce::String& line) {
        std::lock_guard<std::mutex> guard (lock);
        received.add (line);
    });
    ASSERT_TRUE (listener.isListening());

    EXPECT_TRUE (SingleInstance::sendToRunningInstance ("\"VOR.ADERIDODODAV.URURUREDOV://UPDATE\" more text"));
    EXPECT_TRUE (SingleInstance::sendToRunningInstance (juce::String::fromUTF8 ("caf\xc3\xa9")));
    EXPECT_TRUE (SingleInstance::sendToRunningInstance (""));

    std::lock_guard<std::mutex> guard (lock);
    juce::StringArray expected;
    expected.add ("\"VOR.ADERIDODODAV.URURUREDOV://UPDATE\" more text");
    expected.add (juce::String::fromUTF8 ("caf\xc3\xa9"));
    expected.add ("");
    EXPECT_EQ (received, expected);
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

    std::mutex lock;
    juce::StringArray received;
    SingleInstance::Listener first ([&] (const juce::String& line) {
        std::lock_guard<std::mutex> guard (lock);
        received.add (line);
    });
    EXPECT_TRUE (first.isListening());

    // The second one finds the first alive; its probe is not taken for a command line.
    SingleInstance::Listener second ([] (const juce::String&) {});
    EXPECT_FALSE (second.isListening());
    EXPECT_TRUE (SingleInstance::sendToRunningInstance ("still the first"));

    std::lock_guard<std::mutex> guard (lock);
    EXPECT_EQ (received, juce::StringArray ("still the first"));
}
