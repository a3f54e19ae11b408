#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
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

namespace
{
    /** A runtime folder whose path is `length` bytes long, made in the test's own folder. */
    juce::File runtimeFolderOfLength (size_t length)
    {
        const auto base = juce::File (juce::SystemStats::getEnvironmentVariable ("VK_TEST_PROCESS_FOLDER", {})).getChildFile ("deep-");
        const auto used = (size_t) base.getFullPathName().getNumBytesAsUTF8();
        EXPECT_LT (used, length);
        const auto folder = juce::File (base.getFullPathName() + juce::String::repeatedString ("r", (int) (length - used)));
        EXPECT_TRUE (folder.createDirectory());
        return folder;
    }

    /** Sets XDG_RUNTIME_DIR for the scope's life. */
    struct RuntimeFolder
    {
        explicit RuntimeFolder (const juce::File& folder)
            : before (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}))
        {
            ::setenv ("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~RuntimeFolder() { ::setenv ("XDG_RUNTIME_DIR", before.toRawUTF8(), 1); }

        juce::String before;
    };
}

// A socket address holds 107 bytes and a closing zero: a deeper runtime folder must still
// let the second launch find the first.
TEST (SingleInstance, ALaunchHandsOverWhateverTheDepthOfTheRuntimeFolder)
{
    const auto socketNameBytes = (size_t) juce::String ("/vexley-kelm.instance").length();
    struct Case
    {
        const char* name;
        size_t runtimeBytes;
        bool inRuntimeFolder;
    };
    const Case cases[] = {
        { "just fitting", sizeof (sockaddr_un::sun_path) - 1 - socketNameBytes, true },
        { "one byte too long", sizeof (sockaddr_un::sun_path) - socketNameBytes, false },
        { "100 characters", 100, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto runtime = runtimeFolderOfLength (c.runtimeBytes);
        ASSERT_EQ ((size_t) runtime.getFullPathName().getNumBytesAsUTF8(), c.runtimeBytes);
        RuntimeFolder scope (runtime);

        const auto socket = SingleInstance::socketFile();
        ASSERT_NE (socket, juce::File());
        EXPECT_EQ (socket.getParentDirectory() == runtime, c.inRuntimeFolder) << socket.getFullPathName();
        if (! c.inRuntimeFolder)
        {
            // A short folder of the user's alone.
            struct stat info {};
            ASSERT_EQ (::lstat (socket.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE (S_ISDIR (info.st_mode));
            EXPECT_EQ (info.st_uid, ::getuid());
            EXPECT_EQ (info.st_mode & 0777, 0700u);
            EXPECT_LT (socket.getFullPathName().getNumBytesAsUTF8(), sizeof (sockaddr_un::sun_path));
        }

        // The first launch runs and listens; the second hands over at its first try.
        using Launch = SingleInstance::Launch;
        ASSERT_EQ (SingleInstance::claimOrHandOver ("first", socket, 0), Launch::instance);
        Received received;
        SingleInstance::Listener listener (received.recorder(), socket);
        ASSERT_TRUE (listener.isListening());
        EXPECT_EQ (SingleInstance::claimOrHandOver ("second", SingleInstance::socketFile(), 0), Launch::handedOver);
        EXPECT_EQ (received.get(), juce::StringArray ("second"));
    }
}

// Anyone may make names in /tmp: a link put where the short folder goes is not followed, and
// the launch then starts rather than wait for an instance it can never reach.
TEST (SingleInstance, AShortFolderSomeoneElsePutInPlaceIsNotUsed)
{
    RuntimeFolder scope (runtimeFolderOfLength (100));
    const auto folder = SingleInstance::socketFile().getParentDirectory();
    ASSERT_TRUE (folder.deleteRecursively());
    const auto elsewhere = juce::File (juce::SystemStats::getEnvironmentVariable ("VK_TEST_PROCESS_FOLDER", {})).getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (SingleInstance::socketFile(), juce::File());
    EXPECT_EQ (SingleInstance::claimOrHandOver ("launch", SingleInstance::socketFile(), 0), SingleInstance::Launch::instance);
    EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    ::unlink (folder.getFullPathName().toRawUTF8());
}
