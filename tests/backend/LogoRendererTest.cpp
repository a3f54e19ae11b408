// The logo renderer: the built program, in a process of its own, as the image workers use it.
#include "TestSupport.h"
#include "HostileLogos.h"
#include "backend/LogoProtocol.h"
#include "backend/LogoRenderer.h"

#include <juce_cryptography/juce_cryptography.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
    juce::File rendererProgram() { return juce::File (VK_HELPERS_DIR).getChildFile ("LogoRenderer"); }

    /** A white bar over the whole logo; the text makes each one's bytes its own. */
    std::string plainLogo (const juce::String& mark = {})
    {
        return vktest::logoOf ("<rect width=\"100\" height=\"40\" fill=\"#ffffff\"/><!-- " + mark + " -->");
    }

    juce::MemoryBlock bytesOf (const std::string& text) { return { text.data(), text.size() }; }

    juce::String hashOf (const std::string& text) { return juce::SHA256 (text.data(), text.size()).toHexString(); }

    void appendChunk (std::string& png, const char* type, const std::string& data)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back ((char) ((data.size() >> shift) & 0xff));
        const auto body = std::string (type, 4) + data;
        png += body;
        const auto crc = ::crc32 (0, reinterpret_cast<const Bytef*> (body.data()), (uInt) body.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back ((char) ((crc >> shift) & 0xff));
    }

    /** A PNG of a few hundred bytes that declares 30000 x 30000 pixels: whoever decodes it
        asks for 3.6 GB before reading a row. */
    juce::String hugePictureLink()
    {
        std::string png ("\x89PNG\r\n\x1a\n", 8);
        std::string header;
        for (const uint32_t side : { 30000u, 30000u })
            for (int shift = 24; shift >= 0; shift -= 8)
                header.push_back ((char) ((side >> shift) & 0xff));
        header += std::string ("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
        appendChunk (png, "IHDR", header);
        const std::string rows (30001 * 4, '\0');
        uLongf packedSize = compressBound ((uLong) rows.size());
        std::string packed (packedSize, '\0');
        ::compress (reinterpret_cast<Bytef*> (packed.data()), &packedSize, reinterpret_cast<const Bytef*> (rows.data()), (uLong) rows.size());
        packed.resize (packedSize);
        appendChunk (png, "IDAT", packed);
        appendChunk (png, "IEND", {});
        return "data:image/png;base64," + juce::Base64::toBase64 (png.data(), png.size());
    }

    struct HostileRow
    {
        const char* name;
        std::function<std::string()> document;
        std::function<void (pid_t)> whenSent;  // what befalls the renderer once it has the request
        const char* refusal;                    // what the refusal says
        int deadlineMs = logos::Renderer::defaultDeadlineMs;
        bool stoppedFirst = false;              // the running renderer is stopped before the request
    };

    void stop (pid_t pid) { ::kill (pid, SIGSTOP); }
    void killNow (pid_t pid) { ::kill (pid, SIGKILL); }

    /** Has the renderer running, and stops it: a request sent then is in its input, unread. */
    void startAndStop (logos::Renderer& renderer)
    {
        ASSERT_TRUE (renderer.draw (plainLogo ("warm-up"), 10, 10).picture.isValid());
        stop (renderer.processId());
    }

    void PrintTo (const HostileRow& row, std::ostream* out) { *out << row.name; }

    const HostileRow hostileRows[] {
        // JUCE recurses without end on these. The deadline is long so that the crash, not the
        // clock, ends the renderer, also in a slow sanitizer build (whose runtime ends the
        // process with a status of its own).
        { "RootIdUsedByItsOwnUse", [] { return vktest::hostileLogo ("RootIdUsedByItsOwnUse"); }, {}, "the renderer ended", 60000 },
        { "DefsDecoyUsedByItsOwnUse", [] { return vktest::hostileLogo ("DefsDecoyUsedByItsOwnUse"); }, {}, "the renderer ended", 60000 },
        { "ClipPathAppliedByManyEmptyGroups", [] { return vktest::hostileLogo ("ClipPathAppliedByManyEmptyGroups"); }, {}, "not drawn within" },
        { "PathBehindADefsDecoyDrawnThroughManyUses", [] { return vktest::hostileLogo ("PathBehindADefsDecoyDrawnThroughManyUses"); }, {},
          "not drawn within" },
        { "HangingRenderer", [] { return plainLogo ("stopped"); }, {}, "not drawn within", logos::Renderer::defaultDeadlineMs, true },
        { "RendererKilledMidDraw", [] { return plainLogo ("killed"); }, killNow, "ended on signal 9", logos::Renderer::defaultDeadlineMs, true },
        // Past the address-space limit the decoder's allocation fails and the renderer ends on it;
        // the deadline is long so that the limit, not the clock, ends it.
        { "PictureAllocatedPastTheLimit", [] {
              return vktest::logoOf ("<image width=\"100\" height=\"40\" xlink:href=\"" + hugePictureLink() + "\"/>");
          }, {}, "the renderer ended", 60000 },
        { "BlankLogo", [] { return vktest::hostileLogo ("ViewBoxOf1e30Units"); }, {}, "no visible pixel" },
    };
}

TEST (LogoRenderer, DrawsTheLogoCentredAtTheSizeAskedFor)
{
    logos::Renderer renderer (rendererProgram());
    const auto drawn = renderer.draw (plainLogo(), 200, 40);
    ASSERT_TRUE (drawn.picture.isValid()) << drawn.refusal;
    EXPECT_EQ (drawn.picture.getWidth(), 200);
    EXPECT_EQ (drawn.picture.getHeight(), 40);
    EXPECT_EQ (drawn.picture.getPixelAt (100, 20), juce::Colours::white);
    EXPECT_EQ (drawn.picture.getPixelAt (25, 20).getAlpha(), 0);
    EXPECT_EQ (drawn.picture.getPixelAt (175, 20).getAlpha(), 0);
}

// The checked document is written out for the renderer: text before an element that holds
// elements of its own is written as it stands (found by the logo fuzzer).
TEST (LogoRenderer, TextBeforeNestedElementsIsSentAndDrawn)
{
    const auto logo = vktest::logoOf ("<g>text<g><rect width=\"100\" height=\"40\" fill=\"#ffffff\"/></g></g>");
    logos::Renderer renderer (rendererProgram());
    const auto drawn = logos::draw (bytesOf (logo), 100, 40, "nested", renderer);
    ASSERT_TRUE (drawn.isValid());
    EXPECT_EQ (drawn.getPixelAt (50, 20), juce::Colours::white);
}

// Each hostile logo, sent to the real renderer as it is (the checks in front of it would stop
// some of them first): it is refused for the reason of the row, the app's process lives on,
// and the same renderer object draws the next logo, in a renderer started again when needed.
class HostileToTheRenderer : public ::testing::TestWithParam<HostileRow>
{
};

TEST_P (HostileToTheRenderer, IsRefusedAndTheNextLogoStillArrives)
{
    const auto& row = GetParam();
    logos::Renderer renderer (rendererProgram(), row.deadlineMs);
    if (row.stoppedFirst)
        startAndStop (renderer);
    renderer.whenRequestSent = row.whenSent;

    const auto drawn = renderer.draw (row.document(), 200, 80);
    EXPECT_FALSE (drawn.picture.isValid());
    EXPECT_TRUE (drawn.refusal.contains (row.refusal)) << drawn.refusal;

    renderer.whenRequestSent = {};
    const auto next = renderer.draw (plainLogo ("next"), 200, 80);
    EXPECT_TRUE (next.picture.isValid()) << next.refusal;
}

INSTANTIATE_TEST_SUITE_P (Table, HostileToTheRenderer, ::testing::ValuesIn (hostileRows),
                          [] (const auto& info) { return std::string (info.param.name); });

// Whatever refused the bytes, they are never sent to a renderer again, one line in the log
// says why, and other logos are drawn.
TEST (LogoRenderer, RefusedBytesAreRememberedByTheirHashAndNeverDrawnAgain)
{
    struct Case
    {
        const char* name;
        std::string document;
        std::function<void (pid_t)> whenSent;
        juce::File program;
        bool stoppedFirst = false;
    };
    const Case cases[] {
        { "hang", plainLogo ("hang"), {}, rendererProgram(), true },
        { "kill", plainLogo ("kill"), killNow, rendererProgram(), true },
        { "blank", vktest::hostileLogo ("StrokeOf1e30Wide"), {}, rendererProgram() },
        { "missing", plainLogo ("missing"), {}, rendererProgram().getSiblingFile ("NoSuchRenderer") },
        { "checks", vktest::hostileLogo ("RootIdUsedByItsOwnUse"), {}, rendererProgram() },
    };

    for (const auto& c : cases)
    {
        logos::Renderer renderer (c.program);
        if (c.stoppedFirst)
            startAndStop (renderer);
        int sent = 0;
        renderer.whenRequestSent = [&] (pid_t pid) {
            ++sent;
            if (c.whenSent)
                c.whenSent (pid);
        };
        const auto source = juce::String ("The logo \"") + c.name + "\"";

        vktest::LogRecorder log;
        EXPECT_FALSE (logos::draw (bytesOf (c.document), 200, 80, source, renderer).isValid()) << c.name;
        EXPECT_EQ (log.take (source).size(), 1) << c.name;
        EXPECT_TRUE (logos::refused (hashOf (c.document))) << c.name;

        const auto sentBefore = sent;
        const auto processBefore = renderer.processId();
        EXPECT_FALSE (logos::draw (bytesOf (c.document), 200, 80, source, renderer).isValid()) << c.name;
        EXPECT_EQ (sent, sentBefore) << c.name << ": drawn again";
        EXPECT_EQ (renderer.processId(), processBefore) << c.name << ": a renderer was started for it";

        logos::Renderer healthy (rendererProgram());
        EXPECT_TRUE (logos::draw (bytesOf (plainLogo (juce::String ("after ") + c.name)), 200, 80, "other", healthy).isValid()) << c.name;
    }
}

// A renderer that ends between requests (killed, or ending itself once it has used much of
// its CPU time) costs the next logo nothing: that logo goes to a fresh renderer.
TEST (LogoRenderer, ARendererThatEndedWhileIdleCostsTheNextLogoNothing)
{
    logos::Renderer renderer (rendererProgram());
    ASSERT_TRUE (renderer.draw (plainLogo ("first"), 20, 10).picture.isValid());
    const auto first = renderer.processId();
    ASSERT_EQ (::kill (first, SIGKILL), 0);

    // Ended once the kernel has closed its descriptors: a zombie, not yet reaped. (The bound
    // only catches a hang.)
    const auto ended = [first] {
        std::ifstream in ("/proc/" + std::to_string (first) + "/stat");
        std::string pid, name, state;
        in >> pid >> name >> state;
        return state == "Z";
    };
    ASSERT_TRUE (vktest::pumpUntil (ended, 30000));

    const auto next = renderer.draw (plainLogo ("next"), 20, 10);
    EXPECT_TRUE (next.picture.isValid()) << next.refusal;
    EXPECT_NE (renderer.processId(), first);
}

// The renderer holds its limits before its first request: address space, CPU time, no files,
// the system-call filter, no environment of the app's, and no descriptor of the app's.
TEST (LogoRenderer, RunsUnderItsLimitsWithNothingOfTheApps)
{
    // A descriptor the app leaves inheritable must not reach the renderer.
    const auto leaked = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (leaked, 0);
    ::setenv ("VK_SECRET_OF_THE_APP", "secret", 1);

    logos::Renderer renderer (rendererProgram());
    pid_t pid = -1;
    renderer.whenRequestSent = [&] (pid_t p) { pid = p; };
    ASSERT_TRUE (renderer.draw (plainLogo(), 10, 10).picture.isValid());
    ASSERT_GT (pid, 0);

    const auto proc = juce::File ("/proc/" + juce::String (pid));
    // The kernel's files tell no size: read to their end.
    const auto read = [&] (const char* name) {
        std::ifstream in (proc.getChildFile (name).getFullPathName().toStdString(), std::ios::binary);
        return juce::String (std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>()));
    };
    const auto limits = read ("limits");
    const auto limitOf = [&] (const char* name) {
        for (const auto& line : juce::StringArray::fromLines (limits))
            if (line.startsWith (name))
            {
                auto values = juce::StringArray::fromTokens (line.substring ((int) strlen (name)), false);
                values.removeEmptyStrings();
                return values[0];
            }
        return juce::String();
    };
   #if ! VK_SANITIZED_BUILD
    EXPECT_EQ (limitOf ("Max address space"), "536870912");
   #endif
    EXPECT_EQ (limitOf ("Max cpu time"), "60");
    EXPECT_EQ (limitOf ("Max open files"), "0");
    EXPECT_EQ (limitOf ("Max file size"), "0");

    const auto status = read ("status");
    EXPECT_TRUE (status.contains ("Seccomp:\t2")) << "a system-call filter";
    EXPECT_TRUE (status.contains ("NoNewPrivs:\t1"));

    const auto environment = read ("environ");
    EXPECT_FALSE (environment.contains ("VK_SECRET_OF_THE_APP"));
    EXPECT_FALSE (environment.contains ("HOME="));

    // Its standard input and output (one socket), standard error, and the socket pair of
    // JUCE's message queue it made itself: no file, and nothing of the app's.
    for (const auto& entry : proc.getChildFile ("fd").findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto fd = entry.getFileName().getIntValue();
        const auto target = entry.getLinkedTarget().getFullPathName();
        if (fd != STDERR_FILENO)
        {
            EXPECT_TRUE (target.contains ("socket:")) << fd << " -> " << target;
        }
    }
    ::close (leaked);
    ::unsetenv ("VK_SECRET_OF_THE_APP");
}

// The renderer links drawing and nothing of the app's services.
TEST (LogoRenderer, CarriesNoNetworkingKeychainAnalyticsOrSettingsOfTheApp)
{
    juce::ChildProcess nm;
    ASSERT_TRUE (nm.start ({ "nm", "-C", rendererProgram().getFullPathName() }, juce::ChildProcess::wantStdOut));
    const auto symbols = nm.readAllProcessOutput();
    ASSERT_TRUE (nm.waitForProcessToFinish (60000));
    ASSERT_TRUE (symbols.contains ("juce::Drawable::createFromSVG")) << "the listing names what it does run";

    for (auto* marker : { "http::", "supabase::", "posthog::", "S3ImageCache", "DataRepository", "Consent::", "AppProperties",
                          "platform::Keychain", "SessionKeychain", "zudivadad::" })
        EXPECT_FALSE (symbols.contains (marker)) << marker;
}

// The request reader takes nothing past its caps and nothing cut short.
TEST (LogoProtocol, RequestsPastTheCapsOrCutShortAreNoRequests)
{
    const auto readFrom = [] (const std::string& bytes) {
        size_t at = 0;
        return logoprotocol::readRequest ([&] (void* dest, size_t n) {
            if (bytes.size() - at < n)
                return false;
            std::memcpy (dest, bytes.data() + at, n);
            at += n;
            return true;
        });
    };
    const std::string doc = "<svg/>";
    const auto good = logoprotocol::encodeRequest (20, 10, doc.data(), doc.size());
    ASSERT_TRUE (readFrom (good).has_value());
    EXPECT_EQ (readFrom (good)->document, doc);

    const std::pair<const char*, std::string> cases[] {
        { "cut short", good.substr (0, good.size() - 1) },
        { "no mark", "XXXX" + good.substr (4) },
        { "zero width", logoprotocol::encodeRequest (0, 10, doc.data(), doc.size()) },
        { "too wide", logoprotocol::encodeRequest (logoprotocol::maxSide + 1, 1, doc.data(), doc.size()) },
        { "too many pixels", logoprotocol::encodeRequest (4096, 4096, doc.data(), doc.size()) },
        { "document past the cap", good.substr (0, 12) + std::string ("\x01\x00\x00\x01", 4) + doc },
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (readFrom (bytes).has_value()) << name;
}
