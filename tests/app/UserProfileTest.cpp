// The texts the window shows of the user record, each with its own fallback.
#include "TestSupport.h"
#include "app/UserProfile.h"

TEST (UserProfile, TheDisplayNameFollowsItsOrderOfPreference)
{
    // The cases fix the order of preference. A usable raw_user_meta_data object wins over
    // user_metadata, and inside it full_name wins over display_name. A key that is present counts
    // even when its text is empty. The camelCase displayName is taken from user_metadata but not
    // from the raw object. A raw object that is a string is passed over. No usable name gives
    // "User", while a reply that is not an object, or no reply at all, gives "".
    const std::vector<std::pair<const char*, juce::String>> cases {
        { R"({"raw_user_meta_data": {"display_name": "Raw"}, "user_metadata": {"full_name": "Meta"}})", "Raw" },
        { R"({"raw_user_meta_data": {"full_name": "Full", "display_name": "Raw"}})", "Full" },
        { R"({"raw_user_meta_data": {"full_name": ""}, "user_metadata": {"full_name": "Meta"}})", "" },
        { R"({"raw_user_meta_data": {"displayName": "Camel"}})", "User" },
        { R"({"raw_user_meta_data": {"displayName": "Camel"}, "user_metadata": {"displayName": "Camel"}})", "Camel" },
        { R"({"raw_user_meta_data": "text", "user_metadata": {"display_name": "Meta"}})", "Meta" },
        { R"({"user_metadata": "not an object"})", "User" },
        { R"({"user_metadata": {}})", "User" },
        { R"({"email": "ada@vexley.test"})", "User" },
        { R"([1, 2])", "" },
        { "", "" },
    };

    for (const auto& [reply, expected] : cases)
        EXPECT_EQ (profile::displayNameOf (juce::JSON::parse (reply)), expected) << reply;
}

TEST (UserProfile, TheEmailAndTheSignUpDateFallBackOnTheirOwn)
{
    EXPECT_EQ (profile::emailOf (juce::JSON::parse (R"({"email": "top@vexley.test", "user_metadata": {"email": "meta@vexley.test"}})")),
               "top@vexley.test");
    EXPECT_EQ (profile::emailOf (juce::JSON::parse (R"({"user_metadata": {"email": "meta@vexley.test"}})")), "meta@vexley.test");
    // A user_metadata that is plain text gives no email, even though the text looks like one.
    EXPECT_EQ (profile::emailOf (juce::JSON::parse (R"({"user_metadata": "meta@vexley.test"})")), "");
    EXPECT_EQ (profile::emailOf ({}), "");

    // Noon UTC is the third of March in every time zone; the day has no leading zero.
    EXPECT_EQ (profile::signUpDateOf (juce::JSON::parse (R"({"created_at": "2024-03-03T12:00:00.123456Z"})")), "3 Mar 2024");
    // juce::Time() is the epoch, formatted in local time, so the expected text is built the same
    // way rather than written out. With no created_at the date falls back to it.
    const auto epoch = juce::Time().toString (true, false).trimEnd();
    EXPECT_EQ (profile::signUpDateOf (juce::JSON::parse (R"({"email": "ada@vexley.test"})")), epoch);
    EXPECT_EQ (profile::signUpDateOf ({}), epoch);
}
