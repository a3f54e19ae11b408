// The session's keychain item against the real Secret Service of the test session
// (a gnome-keyring unlocked by scripts/run-tests.sh), and its failure branches through
// a keychain that forces single calls to fail.
#include "TestSupport.h"
#include "AppProcess.h"
#include "backend/Records.h"
#include "backend/SessionKeychain.h"

#include <nlohmann/json.hpp>
#include <set>

namespace
{
    /** Names of our own, so that test processes running side by side never share an item. */
    struct ItemNames
    {
        // A fresh UUID in the service name keeps this item apart from those of test processes
        // running at the same time; TearDown deletes it through the same query.
        juce::String service = "Vexley Kelm test " + juce::Uuid().toDashedString();
        juce::String account = "vexley-kelm-account";
        // Every lookup, add, update and delete in these tests goes through this service and
        // account pair.
        platform::KeychainQuery query() const { return { service, account }; }
    };

    /** The real keychain, except for the calls a test makes fail; records which calls were made. */
    class FaultyKeychain : public platform::Keychain
    {
    public:
        // All three results start as success, so a FaultyKeychain passes every call to the real
        // keychain until a test sets one; itemAdd, itemCopyMatching and itemDelete cannot be made
        // to fail.
        platform::OSStatus trustedApplicationResult = platform::errSecSuccess;
        platform::OSStatus accessResult = platform::errSecSuccess;
        platform::OSStatus updateResult = platform::errSecSuccess;
        // Records only trustedApplication, access, update and add, in call order; reads and
        // deletes are left out, so expected sequences contain only those four names.
        juce::StringArray calls;

        platform::OSStatus trustedApplicationCreateFromPath (const juce::String& path, juce::String& application) override
        {
            calls.add ("trustedApplication");
            // A forced failure returns before the real keychain is called, so that step changes
            // nothing.
            if (trustedApplicationResult != platform::errSecSuccess)
                return trustedApplicationResult;
            return real.trustedApplicationCreateFromPath (path, application);
        }

        platform::OSStatus accessCreate (const juce::String& description, const juce::StringArray& apps,
                                         platform::KeychainAccess& access) override
        {
            calls.add ("access");
            if (accessResult != platform::errSecSuccess)
                return accessResult;
            return real.accessCreate (description, apps, access);
        }

        platform::OSStatus itemUpdate (const platform::KeychainQuery& q, const juce::MemoryBlock& data) override
        {
            calls.add ("update");
            if (updateResult != platform::errSecSuccess)
                return updateResult;
            return real.itemUpdate (q, data);
        }

        platform::OSStatus itemAdd (const platform::KeychainQuery& q, const juce::MemoryBlock& data,
                                    const platform::KeychainAccess& access) override
        {
            calls.add ("add");
            return real.itemAdd (q, data, access);
        }

        platform::OSStatus itemCopyMatching (const platform::KeychainQuery& q, juce::MemoryBlock& data) override
        {
            return real.itemCopyMatching (q, data);
        }

        platform::OSStatus itemDelete (const platform::KeychainQuery& q) override { return real.itemDelete (q); }

    private:
        platform::Keychain& real = platform::systemKeychain();
    };

    class SessionKeychainTest : public ::testing::Test
    {
    protected:
        // Deletes the item after each test so the next starts with none; the result is ignored,
        // since a test may already have removed it.
        void TearDown() override { platform::systemKeychain().itemDelete (names.query()); }

        // Reads the stored bytes back directly, not through the session reader, so a test sees
        // exactly what was saved.
        juce::String storedText()
        {
            juce::MemoryBlock data;
            EXPECT_EQ (keychain.itemCopyMatching (names.query(), data), platform::errSecSuccess);
            return data.toString();
        }

        // Plants raw bytes as the item, bypassing saveSessionToKeychain, so tests can store data
        // that is no valid session; itemAdd fails when an item already exists, so callers delete
        // between plants.
        void store (const juce::MemoryBlock& data)
        {
            platform::KeychainAccess access { "Vexley Kelm Account", {} };
            ASSERT_EQ (keychain.itemAdd (names.query(), data, access), platform::errSecSuccess);
        }

        ItemNames names;
        platform::Keychain& keychain = platform::systemKeychain();
    };

    // Expiries are milliseconds with a sub-second part (123 and 999) that the stored item drops,
    // as the tests below check.
    const supabase::Session first { "access-1", "refresh-1", 3600, 1700000000123 };
    const supabase::Session second { "access-2", "refresh-2", 3600, 4102444800999 };  // 2100-01-01
}

TEST_F (SessionKeychainTest, SavingTwiceUpdatesTheOneItemInPlace)
{
    FaultyKeychain recording;
    supabase::saveSessionToKeychain (first, names.service, names.account, recording);
    // On the first save the update finds no item, so a trusted application and then an access
    // object are made before the item is added, in that order.
    EXPECT_EQ (recording.calls, juce::StringArray ({ "update", "trustedApplication", "access", "add" }));

    recording.calls.clear();
    supabase::saveSessionToKeychain (second, names.service, names.account, recording);
    // Once the item exists, the update succeeds and nothing else is called.
    EXPECT_EQ (recording.calls, juce::StringArray ({ "update" }));

    // Adding beside it is refused: there is exactly the one item, now holding the second session.
    EXPECT_EQ (keychain.itemAdd (names.query(), juce::MemoryBlock ("x", 1), { "Vexley Kelm Account", {} }),
               platform::errSecDuplicateItem);

    const auto stored = nlohmann::ordered_json::parse (storedText().toStdString());
    // The second session's 4102444800999 ms is stored as 4102444800 whole seconds.
    EXPECT_EQ (stored, (nlohmann::ordered_json { { "access_token", "access-2" },
                                                 { "refresh_token", "refresh-2" },
                                                 { "expires_at", 4102444800 } }));
}

TEST_F (SessionKeychainTest, ItemHoldsTheJsonTextWithTheExpiryInWholeSeconds)
{
    supabase::saveSessionToKeychain (first, names.service, names.account);

    // The item is JUCE's default JSON layout, with CRLF line breaks and two-space indents, and
    // 1700000000123 ms becomes 1700000000 seconds.
    EXPECT_EQ (storedText(), juce::String ("{\r\n"
                                           "  \"access_token\": \"access-1\",\r\n"
                                           "  \"refresh_token\": \"refresh-1\",\r\n"
                                           "  \"expires_at\": 1700000000\r\n"
                                           "}"));

    const auto before = juce::Time::currentTimeMillis();
    const auto read = supabase::readSessionFromKeychain (names.service, names.account);
    const auto after = juce::Time::currentTimeMillis();
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->accessToken, "access-1");
    EXPECT_EQ (read->refreshToken, "refresh-1");
    // Reading multiplies the stored seconds back by 1000, so the 123 ms are lost for good.
    EXPECT_EQ (read->expiresAt, 1700000000000);
    // Worked out again from a moment of the read, cut toward zero: long expired, so negative.
    EXPECT_LE (read->expiresIn, (1700000000000 - before) / 1000);
    EXPECT_GE (read->expiresIn, (1700000000000 - after) / 1000);
}

TEST_F (SessionKeychainTest, ExpiresInIsWorkedOutFromNow)
{
    const auto now = juce::Time::currentTimeMillis();
    supabase::saveSessionToKeychain ({ "a", "r", 0, now + 3600500 }, names.service, names.account);

    const auto read = supabase::readSessionFromKeychain (names.service, names.account);
    const auto after = juce::Time::currentTimeMillis();
    ASSERT_TRUE (read.has_value());
    // Worked: the save cuts now + 3600500 to whole seconds, so if now ends in 000, the read gives
    // now + 3600000.
    const auto stored = (now + 3600500) / 1000 * 1000;
    EXPECT_EQ (read->expiresAt, stored);
    // From a moment of the read, however long the save and the read took.
    EXPECT_GE (read->expiresIn, (stored - after) / 1000);
    // The stored expiry is at most now + 3600.5 s before the cut, so seconds left, cut toward
    // zero, can never exceed 3600.
    EXPECT_LE (read->expiresIn, 3600);
}

TEST_F (SessionKeychainTest, DeleteForgetsTheItem)
{
    supabase::saveSessionToKeychain (first, names.service, names.account);
    ASSERT_TRUE (supabase::readSessionFromKeychain (names.service, names.account).has_value());

    supabase::deleteSessionFromKeychain (names.service, names.account);
    EXPECT_FALSE (supabase::readSessionFromKeychain (names.service, names.account).has_value());
    juce::MemoryBlock data;
    // Checks the item itself is gone, not only that the reader finds no session.
    EXPECT_EQ (keychain.itemCopyMatching (names.query(), data), platform::errSecItemNotFound);

    // Deleting what is not there is swallowed, and a later save adds the item again.
    supabase::deleteSessionFromKeychain (names.service, names.account);
    supabase::saveSessionToKeychain (second, names.service, names.account);
    EXPECT_EQ (supabase::readSessionFromKeychain (names.service, names.account)->accessToken, "access-2");
}

TEST_F (SessionKeychainTest, ItemsOfAnotherServiceOrAccountDoNotMatch)
{
    supabase::saveSessionToKeychain (first, names.service, names.account);
    // Service and account must both match; a difference in either gives no session.
    EXPECT_FALSE (supabase::readSessionFromKeychain (names.service, "someone-else").has_value());
    EXPECT_FALSE (supabase::readSessionFromKeychain (names.service + " 2", names.account).has_value());
}

TEST_F (SessionKeychainTest, StoredDataThatIsNoSessionReadsAsNoneAndStays)
{
    // Valid JSON, then a NUL and trailing bytes; reading ends at the NUL, so the expected session
    // has refresh token r and an expiry of 5 s, or 5000 ms.
    const auto zeroInside = std::string (R"({"refresh_token": "r", "expires_at": 5})") + '\0' + "trailing bytes";

    struct Case { std::string data; bool isSession; const char* access; const char* refresh; juce::int64 expiresAt; };
    // A refresh token is what makes a session. An access token alone gives none, and so do
    // non-object JSON, non-JSON and empty data. A refresh token alone gives a session with an
    // empty access token and an expiry of 0.
    const Case cases[] = {
        { R"({"access_token": "a", "expires_at": 1})", false, "", "", 0 },
        { "not json at all", false, "", "", 0 },
        { R"(["refresh_token"])", false, "", "", 0 },
        { R"("refresh_token")", false, "", "", 0 },
        { "", false, "", "", 0 },
        { R"({"refresh_token": "r"})", true, "", "r", 0 },
        { zeroInside, true, "", "r", 5000 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.data);
        store ({ c.data.data(), c.data.size() });

        const auto read = supabase::readSessionFromKeychain (names.service, names.account);
        ASSERT_EQ (read.has_value(), c.isSession);
        if (read)
        {
            EXPECT_EQ (read->accessToken, c.access);
            EXPECT_EQ (read->refreshToken, c.refresh);
            EXPECT_EQ (read->expiresAt, c.expiresAt);
            // Expiries of 0 and 5000 ms lie far in the past, so seconds left are negative.
            EXPECT_LT (read->expiresIn, 0);
        }

        juce::MemoryBlock left;
        // The reader does not delete data it cannot use; the bytes stay exactly as stored.
        EXPECT_EQ (keychain.itemCopyMatching (names.query(), left), platform::errSecSuccess) << "the item stays";
        EXPECT_EQ (left, juce::MemoryBlock (c.data.data(), c.data.size()));
        // Removed before the next case, since store's itemAdd would otherwise meet a duplicate and
        // fail.
        keychain.itemDelete (names.query());
    }
}

TEST_F (SessionKeychainTest, ItemsTooDeepOrTooLargeReadAsNoneWithALogLineAndStay)
{
    const auto session = [] (const std::string& extra) { return R"({"refresh_token": "r", "expires_at": 5, "x": )" + extra + "}"; };
    const auto repeated = [] (const std::string& text, int times)
    {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    };

    struct Case { const char* name; std::string data; };
    // Each item is over the reader's caps: 100,000 unclosed brackets, objects nested 50,000 deep,
    // a deep value inside an otherwise valid session, and a session of over 1 MB.
    const Case cases[] = {
        { "100,000 [", repeated ("[", 100000) },
        { "objects nested 50,000 deep", repeated (R"({"refresh_token": "r", "a": )", 50000) + "1" + repeated ("}", 50000) },
        { "a session with a value nested 50,000 deep", session (repeated ("[", 50000) + repeated ("]", 50000)) },
        { "a 1 MB session", session ("\"" + std::string (1024 * 1024, 'x') + "\"") },
    };

    vktest::LogRecorder log;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store ({ c.data.data(), c.data.size() });

        EXPECT_FALSE (supabase::readSessionFromKeychain (names.service, names.account).has_value());
        // Each case must log exactly one line under "keychain".
        EXPECT_EQ (log.take ("keychain").size(), 1) << "one line in the log";

        juce::MemoryBlock left;
        EXPECT_EQ (keychain.itemCopyMatching (names.query(), left), platform::errSecSuccess) << "the item stays";
        EXPECT_EQ (left.getSize(), c.data.size());
        keychain.itemDelete (names.query());
    }

    // Ordinary nesting within the caps still reads.
    const auto nested = session (R"([[[{"y": [1]}]]])");
    // A value four levels deep inside a valid session reads, so the caps do not reject ordinary
    // nesting.
    store ({ nested.data(), nested.size() });
    EXPECT_TRUE (supabase::readSessionFromKeychain (names.service, names.account).has_value());
}

namespace
{
    // The largest int64 millisecond count that is a whole number of seconds; int64 max / 1000 *
    // 1000 drops its last three digits. Out-of-range expiries saturate to it.
    constexpr auto latestExpiry = std::numeric_limits<juce::int64>::max() / 1000 * 1000;

    /** The session a token reply with these JSON members gives, read as the client reads it. */
    std::optional<supabase::Session> sessionFromTokenReply (const std::string& members)
    {
        // Both tokens are always present, so only the given expiry members vary between cases.
        const auto text = R"({"access_token": "a", "refresh_token": "r", )" + members + "}";
        supabase::Session session;
        // takeTokens fills session from the parsed reply; when it returns false, the nullopt makes
        // the caller's ASSERT_TRUE fail.
        if (! supabase::takeTokens (records::parseReply ({ text.data(), text.size() }), session))
            return std::nullopt;
        return session;
    }
}

TEST_F (SessionKeychainTest, AnExpiryOutOfRangeSaturatesInTheItemAndInATokenReply)
{
    struct Case { const char* expiresAt; juce::int64 expected; };
    // expires_at is in seconds and is multiplied up to milliseconds. Anything past the int64 range
    // saturates to latestExpiry: 9300000000000000 s is 9.3e18 ms, above the int64 maximum of about
    // 9.22e18. Negatives give 0, and a fraction is dropped, so 4102444800.9 gives 4102444800000.
    const Case cases[] {
        { "9223372036854775807", latestExpiry },
        { "9300000000000000", latestExpiry },
        { "1733333333300000000", latestExpiry },
        { "1e19", latestExpiry },
        { "1e300", latestExpiry },
        { "-1e300", 0 },
        { "-5", 0 },
        { "4102444800", 4102444800000 },
        { "4102444800.9", 4102444800000 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.expiresAt);
        {
            SCOPED_TRACE ("the stored item");
            const auto data = std::string (R"({"refresh_token": "r", "expires_at": )") + c.expiresAt + "}";
            store ({ data.data(), data.size() });

            const auto read = supabase::readSessionFromKeychain (names.service, names.account);
            ASSERT_TRUE (read.has_value());
            EXPECT_EQ (read->expiresAt, c.expected);
            // An expiry of 0 lies in the past and latestExpiry in the future, so the sign of the
            // seconds left follows the expected value.
            EXPECT_EQ (read->expiresIn > 0, c.expected > 0);
            keychain.itemDelete (names.query());
        }
        {
            SCOPED_TRACE ("a token reply");
            const auto taken = sessionFromTokenReply (std::string (R"("expires_in": 3600, "expires_at": )") + c.expiresAt);
            ASSERT_TRUE (taken.has_value());
            EXPECT_EQ (taken->expiresAt, c.expected);
            // In a token reply, expiresIn is the reply's expires_in, whatever expires_at holds.
            EXPECT_EQ (taken->expiresIn, 3600);
        }
    }
}

TEST_F (SessionKeychainTest, ALifetimeOutOfRangeInATokenReplySaturates)
{
    struct Case { const char* expiresIn; bool latest; };
    // expires_in is seconds counted from now: a huge positive lifetime saturates to latestExpiry,
    // and a huge negative one clamps to 0.
    const Case cases[] {
        { "9223372036854775807", true },
        { "9300000000000000", true },
        { "1e19", true },
        { "1e300", true },
        { "-1e300", false },
        { "-9223372036854775807", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.expiresIn);
        const auto taken = sessionFromTokenReply (std::string (R"("expires_in": )") + c.expiresIn);
        ASSERT_TRUE (taken.has_value());
        EXPECT_EQ (taken->expiresAt, c.latest ? latestExpiry : 0);
        EXPECT_EQ (taken->expiresIn > 0, c.latest);
    }

    // An ordinary lifetime counts from now.
    const auto before = juce::Time::currentTimeMillis();
    const auto taken = sessionFromTokenReply (R"("expires_in": 3600)");
    const auto after = juce::Time::currentTimeMillis();
    ASSERT_TRUE (taken.has_value());
    EXPECT_EQ (taken->expiresIn, 3600);
    // An ordinary lifetime lands between before + 3600000 ms and after + 3600000 ms.
    EXPECT_GE (taken->expiresAt, before + 3600000);
    EXPECT_LE (taken->expiresAt, after + 3600000);
}

TEST_F (SessionKeychainTest, NothingIsStoredWhenTheAccessObjectCannotBeMade)
{
    for (auto failing : { "trustedApplication", "access" })
    {
        SCOPED_TRACE (failing);
        FaultyKeychain faulty;
        (juce::String (failing) == "access" ? faulty.accessResult : faulty.trustedApplicationResult) = platform::errSecParam;

        // When making the trusted application or the access object fails, the save stops before
        // add, so nothing is stored and a read finds no session.
        supabase::saveSessionToKeychain (first, names.service, names.account, faulty);
        EXPECT_FALSE (faulty.calls.contains ("add"));
        EXPECT_FALSE (supabase::readSessionFromKeychain (names.service, names.account).has_value());
    }
}

TEST_F (SessionKeychainTest, AnUpdateFailingOtherwiseEndsTheSave)
{
    supabase::saveSessionToKeychain (first, names.service, names.account);

    // These update errors are not item-not-found, so the save does not go on to add: only update
    // is recorded, and the first session stays.
    for (auto error : { platform::errSecInteractionNotAllowed, platform::errSecIO, platform::errSecNotAvailable })
    {
        FaultyKeychain faulty;
        faulty.updateResult = error;
        supabase::saveSessionToKeychain (second, names.service, names.account, faulty);
        EXPECT_EQ (faulty.calls, juce::StringArray ({ "update" })) << error;
    }
    EXPECT_EQ (supabase::readSessionFromKeychain (names.service, names.account)->accessToken, "access-1");
}

TEST (SessionKeychainWithoutSecretService, NothingIsStoredOrReadAndNothingWaits)
{
    // A session bus of our own on which no Secret Service runs (it could be started on
    // demand, which the keychain must not do).
    juce::ChildProcess bus;
    // A private D-Bus daemon that prints its address on one line of stdout and keeps running.
    ASSERT_TRUE (bus.start (juce::StringArray ({ "dbus-daemon", "--session", "--nofork", "--print-address=1" }),
                            juce::ChildProcess::wantStdOut));
    juce::String address;
    char c = 0;
    while (bus.readProcessOutput (&c, 1) == 1 && c != '\n')  // the daemon keeps running: read its one line
        address += c;
    ASSERT_TRUE (address.startsWith ("unix:")) << address;
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8(), 1);

    // Every message on the bus, as it passes: a call that waits is one that has no answer.
    const auto recorded = vktest::processFolder().getChildFile ("bus.txt");
    juce::ChildProcess monitor;
    // dbus-monitor --profile writes one tab-separated line per message; waiting for NameAcquired
    // makes sure the monitor is on the bus before the keychain is used.
    ASSERT_TRUE (monitor.start (juce::StringArray { "sh", "-c", "exec dbus-monitor --address \"$0\" --profile > \"$1\"",
                                                    address, recorded.getFullPathName() }, 0));
    ASSERT_TRUE (vktest::pumpUntil ([&] { return recorded.loadFileAsString().contains ("NameAcquired"); }, 30000));

    ItemNames names;
    supabase::saveSessionToKeychain (first, names.service, names.account);
    EXPECT_FALSE (supabase::readSessionFromKeychain (names.service, names.account).has_value());
    supabase::deleteSessionFromKeychain (names.service, names.account);
    juce::MemoryBlock data;
    // With no Secret Service on the bus, a direct copy reports errSecNotAvailable.
    EXPECT_EQ (platform::systemKeychain().itemCopyMatching (names.query(), data), platform::errSecNotAvailable);

    // The bus passes messages on in order: once the answer to a last call of ours is on the
    // record, so is all the keychain sent, and every answer it got.
    ASSERT_EQ (vktest::runCommand ({ "dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer.Ping" }).exitCode, 0);
    // A call is keyed by serial and sender, its reply by in_reply_to and destination; the wait
    // ends when the reply to our own Ping is recorded.
    ASSERT_TRUE (vktest::pumpUntil ([&] {
        juce::String ping;
        for (auto& line : juce::StringArray::fromLines (recorded.loadFileAsString()))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});
            if (fields[0] == "mc" && fields[7] == "Ping")
                ping = fields[2] + " " + fields[3];
            else if (ping.isNotEmpty() && fields[0] == "mr" && fields[5] + " " + fields[4] == ping)
                return true;
        }
        return false;
    }, 30000));
    // Stopped so the record is no longer written while it is read below.
    monitor.kill();
    // Calls as "serial sender", answers as "in_reply_to destination" (--profile columns).
    std::set<juce::String> calls, answers;
    // Each reply or error removes the call it answers; a call left in the set never got an answer.
    for (auto& line : juce::StringArray::fromLines (recorded.loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
        if (fields[0] == "mc")
            calls.insert (fields[2] + " " + fields[3]);
        else if (fields[0] == "mr" || fields[0] == "err")
            calls.erase (fields[5] + " " + fields[4]), answers.insert (fields[5] + " " + fields[4]);
    }
    // The Ping's own answer is one of these, so more than two shows the keychain did talk to the
    // bus.
    EXPECT_GT (answers.size(), 2u) << "the keychain asked the bus nothing";
    EXPECT_TRUE (calls.empty()) << "a call waited for an answer: " << *calls.begin();

    juce::ChildProcess query;
    ASSERT_TRUE (query.start (juce::StringArray ("dbus-send", "--bus=" + address, "--print-reply",
                                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.NameHasOwner",
                                                 "string:org.freedesktop.secrets")));
    // NameHasOwner is false, so no Secret Service was started on demand by the keychain's calls.
    EXPECT_TRUE (query.readAllProcessOutput().contains ("boolean false")) << "no Secret Service was started";

    // Without any session bus the same holds.
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv ("XDG_RUNTIME_DIR");
    // With the bus address and runtime directory unset, the keychain still reports
    // errSecNotAvailable.
    EXPECT_EQ (platform::systemKeychain().itemCopyMatching (names.query(), data), platform::errSecNotAvailable);

    bus.kill();
}
