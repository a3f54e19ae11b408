/*
 * Turns database reply text into the app's record types and checks each step: timestamps through
 * supabase::Database::toJuceTime, single rows through records::productFromRow, bundleFromRow and
 * versionFromRow, and whole replies through records::parseReply, parseJson and the *FromRows
 * readers. It ends with FormatSelection::formatOf, which names a plugin format from a bundle's
 * file name. The helpers below parse a JSON literal and pass its object straight to a row reader,
 * so each case states its row as JSON and compares the mapped fields. Expected moments are built
 * in UTC, so results do not depend on the test machine's time zone.
 */
#include "backend/Records.h"
#include "backend/Supabase.h"

#include <gtest/gtest.h>

namespace
{
    // juce::Time counts months from zero, so the month is shifted down by one (5 becomes 4), and
    // the final false asks for UTC rather than local time.
    juce::Time utc (int year, int month, int day, int hours, int minutes, int seconds, int millis = 0)
    {
        return juce::Time (year, month - 1, day, hours, minutes, seconds, millis, false);
    }

    // Fails the test when a literal is not an object or array, so a typo in a case shows up here
    // rather than as a puzzling field mismatch later.
    juce::var parse (const char* json)
    {
        const auto value = juce::JSON::parse (juce::String (json));
        EXPECT_TRUE (value.isObject() || value.isArray()) << json;
        return value;
    }

    // These helpers expect an object literal: they dereference the parsed value's DynamicObject
    // and hand it to the row reader.
    Product product (const char* json) { return records::productFromRow (*parse (json).getDynamicObject()); }
    ProductBundle bundle (const char* json) { return records::bundleFromRow (*parse (json).getDynamicObject()); }
    DownloadProductVersion version (const char* json) { return records::versionFromRow (*parse (json).getDynamicObject()); }

    // Copies the id list into a std::vector so EXPECT_EQ can compare it against a braced list and
    // print both sides on failure.
    std::vector<int> ids (const juce::Array<int>& list) { return { list.begin(), list.end() }; }
}

TEST (Timestamps, DatabaseAndIsoFormsReadAsTheirUtcMoment)
{
    struct Case { const char* text; juce::Time expected; };
    // Worked offsets: "+0200" puts 10:20:30 two hours east, so the UTC moment is 08:20:30; "-0130"
    // adds an hour and a half, so 10:20:30.5 becomes 11:50:30.500. Fractions are cut, not rounded:
    // ".98765432" gives 987 ms, ".1" gives 100 ms, and a bare "." gives 0. "2024-05-01T10:20" has
    // no seconds and reads as time 0.
    const Case cases[] {
        // The database's own form: a blank, six fraction digits, "+00".
        { "2024-05-01 10:20:30.123456+00",        utc (2024, 5, 1, 10, 20, 30, 123) },
        { "  2024-05-01 10:20:30.123456+00 \n",   utc (2024, 5, 1, 10, 20, 30, 123) },
        // Four-digit zones get their colon; two hours east of UTC.
        { "2024-05-01T10:20:30+0200",             utc (2024, 5, 1, 8, 20, 30) },
        { "2024-05-01 10:20:30.5-0130",           utc (2024, 5, 1, 11, 50, 30, 500) },
        { "2024-05-01T10:20:30-05",               utc (2024, 5, 1, 15, 20, 30) },
        { "2024-05-01T10:20:30+02:00",            utc (2024, 5, 1, 8, 20, 30) },
        // Fractions are padded or cut to milliseconds.
        { "2024-05-01T10:20:30.1Z",               utc (2024, 5, 1, 10, 20, 30, 100) },
        { "2024-05-01T10:20:30.98765432+00:00",   utc (2024, 5, 1, 10, 20, 30, 987) },
        { "2024-05-01T10:20:30.+00",              utc (2024, 5, 1, 10, 20, 30) },
        // Without a zone the time is UTC.
        { "2024-05-01T10:20:30.25",               utc (2024, 5, 1, 10, 20, 30, 250) },
        { "20240501T102030",                      utc (2024, 5, 1, 10, 20, 30) },
        { "2024-05-01T10:20:30Z",                 utc (2024, 5, 1, 10, 20, 30) },
        // A bare date is its midnight, not an unreadable "2024-05-01:00".
        { "2024-05-01",                           utc (2024, 5, 1, 0, 0, 0) },
        // Unreadable texts give time 0.
        { "",                                     juce::Time() },
        { "yesterday",                            juce::Time() },
        { "2024-05-01T10:20",                     juce::Time() },
        { "2024-05-01 10:20:30 CET",              juce::Time() },
    };

    // Moments are compared as milliseconds since the epoch; juce::Time() is 0 there, so an
    // unreadable text must give exactly zero.
    for (const auto& c : cases)
        EXPECT_EQ (supabase::Database::toJuceTime (c.text).toMilliseconds(), c.expected.toMilliseconds()) << '"' << c.text << '"';
}

TEST (ProductRows, EveryColumnMapsAndMissingKeysGiveDefaults)
{
    // There is no bundle_ids key in this row, so its bundle ids can come only from the embedded
    // bundle_products join rows.
    const auto p = product (R"({
        "id": 7, "created_at": "2024-03-02 09:00:00.000001+00", "title": "Aurora Reverb", "slogan": "Space",
        "description": "Long text", "pack_image_link": "products/aurora/pack.png", "logo_svg_link": "products/aurora/logo.svg",
        "plugin_image_link": "products/aurora/plugin.png", "background_image": "products/aurora/bg.png",
        "color": "#2a6f97", "website_link": "https://example.com/aurora", "changelog_link": "https://example.com/aurora/changes",
        "bundle_products": [ { "bundle_id": 2 } ] })");

    EXPECT_EQ (p.id, 7);
    EXPECT_EQ (p.createdAt, utc (2024, 3, 2, 9, 0, 0));
    EXPECT_EQ (p.title, "Aurora Reverb");
    EXPECT_EQ (p.slogan, "Space");
    EXPECT_EQ (p.description, "Long text");
    EXPECT_EQ (p.packImageLink, "products/aurora/pack.png");
    EXPECT_EQ (p.logoSvgLink, "products/aurora/logo.svg");
    EXPECT_EQ (p.pluginImageLink, "products/aurora/plugin.png");
    EXPECT_EQ (p.backgroundImage, "products/aurora/bg.png");
    EXPECT_EQ (p.color, "#2a6f97");
    EXPECT_EQ (p.websiteLink, "https://example.com/aurora");
    EXPECT_EQ (p.changelogLink, "https://example.com/aurora/changes");
    EXPECT_EQ (ids (p.bundleIds), std::vector<int> { 2 });

    // An empty object checks the defaults: id 0, time 0, empty strings and an empty id list.
    const auto empty = product ("{}");
    EXPECT_EQ (empty.id, 0);
    EXPECT_EQ (empty.createdAt, juce::Time());
    EXPECT_TRUE (empty.title.isEmpty());
    EXPECT_TRUE (empty.bundleIds.isEmpty());

    // Other JSON types read as their text; an object has none (its text would be an address).
    const auto odd = product (R"({ "id": "12", "title": 42, "slogan": null, "description": { "a": 1 }, "color": true,
                                   "created_at": 5 })");
    // The text "12" reads as id 12, true as "1", null as empty; created_at 5 becomes the text "5",
    // which the timestamp reader cannot read, so time 0.
    EXPECT_EQ (odd.id, 12);
    EXPECT_EQ (odd.title, "42");
    EXPECT_EQ (odd.slogan, "");
    EXPECT_EQ (odd.description, "");
    EXPECT_EQ (odd.color, "1");
    EXPECT_EQ (odd.createdAt, juce::Time());

    // Ids beyond the int range are clamped to the nearest limit rather than wrapping, and a
    // fraction is dropped: 3.9 gives 3.
    EXPECT_EQ (product (R"({ "id": 1e300 })").id, std::numeric_limits<int>::max());
    EXPECT_EQ (product (R"({ "id": -1e300 })").id, std::numeric_limits<int>::min());
    EXPECT_EQ (product (R"({ "id": 3.9 })").id, 3);
}

TEST (ProductRows, IdListsFromTextOrEmbeddedJoinRows)
{
    struct Case { const char* row; std::vector<int> productBundleIds; };
    // Worked splits: "1, 2,,x3" gives 1, 2, 3, because the empty piece between the commas is
    // skipped and "x3" still yields 3. "12 3, 4" gives 12 and 4, so a piece contributes only its
    // first number. Duplicates stay, in order, and a bare number such as 42 is a one-item list.
    const Case cases[] {
        { R"({ "bundle_ids": "1, 2,,x3" })",                                            { 1, 2, 3 } },
        { R"({ "bundle_ids": "12 3, 4" })",                                             { 12, 4 } },
        { R"({ "bundle_ids": "5,5, 1" })",                                              { 5, 5, 1 } },
        { R"({ "bundle_ids": 42 })",                                                    { 42 } },
        // The text column wins whatever it holds, even when it gives no id.
        { R"({ "bundle_ids": "", "bundle_products": [ { "bundle_id": 9 } ] })",         {} },
        { R"({ "bundle_ids": null, "bundle_products": [ { "bundle_id": 9 } ] })",       {} },
        { R"({ "bundle_ids": [ 1, 2 ], "bundle_products": [ { "bundle_id": 9 } ] })",   {} },
        { R"({ "bundle_ids": { "x": 1 } })",                                            {} },
        // Join rows: objects with the key, in order; anything else is skipped.
        { R"({ "bundle_products": [ { "bundle_id": 4 }, { "product_id": 8 }, 5, { "bundle_id": "6" } ] })", { 4, 6 } },
        { R"({ "bundle_products": { "bundle_id": 4 } })",                               {} },
        { R"({ "bundle_products": [] })",                                               {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ids (product (c.row).bundleIds), c.productBundleIds) << c.row;
}

TEST (BundleRows, MapTheirOwnKeysAndProductIds)
{
    // A bundle reads background_image_link and ignores background_image; from the join rows it
    // takes product_id only, skipping the row that holds just bundle_id 3, so the list is 1, 2.
    const auto b = bundle (R"({ "id": 3, "title": "Studio Bundle", "slogan": "All of it", "logo_svg_link": "bundles/studio/logo.svg",
                                "plugin_image_link": "bundles/studio/plugin.png", "background_image": "ignored",
                                "background_image_link": "bundles/studio/bg.png", "color": "#1b1b3a",
                                "created_at": "2023-11-20 12:00:00+00",
                                "bundle_products": [ { "product_id": 1 }, { "bundle_id": 3 }, { "product_id": 2 } ] })");
    EXPECT_EQ (b.id, 3);
    EXPECT_EQ (b.title, "Studio Bundle");
    EXPECT_EQ (b.slogan, "All of it");
    EXPECT_EQ (b.logoSvgLink, "bundles/studio/logo.svg");
    EXPECT_EQ (b.pluginImageLink, "bundles/studio/plugin.png");
    EXPECT_EQ (b.backgroundImageLink, "bundles/studio/bg.png");
    EXPECT_EQ (b.color, "#1b1b3a");
    EXPECT_EQ (b.createdAt, utc (2023, 11, 20, 12, 0, 0));
    EXPECT_EQ (ids (b.productIds), (std::vector<int> { 1, 2 }));

    // As with products, the product_ids text column takes precedence over join rows, and a
    // product's bundle_ids key is not read for a bundle.
    EXPECT_EQ (ids (bundle (R"({ "product_ids": "7,8", "bundle_products": [ { "product_id": 1 } ] })").productIds),
               (std::vector<int> { 7, 8 }));
    EXPECT_TRUE (bundle (R"({ "bundle_ids": "7,8" })").productIds.isEmpty());
}

TEST (VersionRows, ManifestAsObjectOrText)
{
    // Given as an object, the manifest is kept parsed, and manifestJson is JUCE's serialisation of
    // it, not the row's original text.
    const auto full = version (R"({ "id": 11, "product_id": 7, "created_at": "2024-05-01 10:20:30.123456+00",
                                    "version": "1.2.0", "download_link_mac": "aurora/1.2.0.zip", "is_beta": true,
                                    "sha256_mac": "ab12", "manifest": { "name": "Aurora", "files": [] } })");
    EXPECT_EQ (full.id, 11);
    EXPECT_EQ (full.productId, 7);
    EXPECT_EQ (full.createdAt, utc (2024, 5, 1, 10, 20, 30, 123));
    EXPECT_EQ (full.version, "1.2.0");
    EXPECT_EQ (full.downloadLinkMac, "aurora/1.2.0.zip");
    EXPECT_TRUE (full.isBeta);
    EXPECT_EQ (full.sha256Mac, "ab12");
    EXPECT_EQ (full.manifest.getProperty ("name", {}).toString(), "Aurora");
    EXPECT_EQ (full.manifestJson, juce::JSON::toString (full.manifest));
    EXPECT_TRUE (full.manifestJson.contains ("\n"));  // JUCE's default layout, not one line

    // Given as text, the manifest is trimmed and kept verbatim in manifestJson, and also parsed,
    // so it serialises exactly as the object form above does.
    const auto asText = version (R"({ "manifest": "  \n{ \"name\": \"Aurora\", \"files\": [] }\t " })");
    EXPECT_EQ (asText.manifestJson, R"({ "name": "Aurora", "files": [] })");
    EXPECT_EQ (asText.manifest.getProperty ("name", {}).toString(), "Aurora");
    EXPECT_EQ (juce::JSON::toString (asText.manifest), full.manifestJson);

    // Unparseable text is still kept in manifestJson while manifest stays void, so a non-empty
    // manifestJson alone does not show that the text was readable.
    const auto unreadable = version (R"({ "manifest": "{ not json" })");
    EXPECT_EQ (unreadable.manifestJson, "{ not json");
    EXPECT_TRUE (unreadable.manifest.isVoid());

    // Missing, null, numeric or boolean manifests give neither form; the same rows also check that
    // isBeta defaults to false and id to 0.
    for (auto* row : { "{}", R"({ "manifest": null })", R"({ "manifest": 3 })", R"({ "manifest": false })" })
    {
        const auto none = version (row);
        EXPECT_TRUE (none.manifestJson.isEmpty()) << row;
        EXPECT_TRUE (none.manifest.isVoid()) << row;
        EXPECT_FALSE (none.isBeta) << row;
        EXPECT_EQ (none.id, 0) << row;
    }
}

TEST (VersionRows, ReleaseNotesAsObjectOrText)
{
    struct Case { const char* row; std::vector<std::pair<juce::String, juce::String>> items; };
    // Notes come from the "List" array of an object, or of JSON text that parses to one. The key
    // is case-sensitive, so "list" gives nothing. Items that are not objects are skipped, and a
    // missing Type or Content becomes an empty string. A top-level array, plain text, a non-array
    // List or null gives no notes.
    const Case cases[] {
        { R"({ "release_notes": { "List": [ { "Type": "Added", "Content": "Shimmer" }, { "Content": "Faster" } ] } })",
          { { "Added", "Shimmer" }, { "", "Faster" } } },
        { R"({ "release_notes": " {\"List\": [ {\"Type\": \"Added\", \"Content\": \"Shimmer\"}, {\"Content\": \"Faster\"} ]} " })",
          { { "Added", "Shimmer" }, { "", "Faster" } } },
        { R"({ "release_notes": { "List": [ "loose", { "Type": "Fixed" }, 3 ] } })",  { { "Fixed", "" } } },
        { R"({ "release_notes": [ { "Type": "Added", "Content": "x" } ] })",           {} },
        { R"({ "release_notes": "Added: shimmer" })",                                 {} },
        { R"({ "release_notes": { "List": { "Type": "Added" } } })",                  {} },
        { R"({ "release_notes": { "list": [ { "Type": "Added" } ] } })",              {} },
        { R"({ "release_notes": null })",                                             {} },
    };

    for (const auto& c : cases)
    {
        std::vector<std::pair<juce::String, juce::String>> items;
        // Each note becomes a (type, content) pair so the whole expected list can be compared at
        // once.
        for (const auto& item : version (c.row).releaseNotes)
            items.emplace_back (item.type, item.content);
        EXPECT_EQ (items, c.items) << c.row;
    }
}

TEST (ReplyRows, OnlyObjectsOfAnArrayBecomeRecords)
{
    // Only objects directly in the array become records. Numbers, strings, null and nested arrays
    // are skipped, even an array that holds an object, so ids 1 and 5 remain.
    const auto rows = parse (R"([ { "id": 1 }, 2, "three", null, [ { "id": 4 } ], { "id": 5 } ])");
    const auto products = records::productsFromRows (rows);
    ASSERT_EQ (products.size(), 2);
    EXPECT_EQ (products[0].id, 1);
    EXPECT_EQ (products[1].id, 5);

    EXPECT_EQ (records::bundlesFromRows (rows).size(), 2);
    EXPECT_EQ (records::versionsFromRows (rows).size(), 2);
    // A single object not wrapped in an array gives no records, and so does a string var holding
    // array text, since the row readers do not parse it.
    EXPECT_TRUE (records::productsFromRows (parse (R"({ "id": 1 })")).isEmpty());
    EXPECT_TRUE (records::versionsFromRows (juce::var ("[{\"id\":1}]")).isEmpty());
}

TEST (ReplyRows, DeeplyNestedRepliesReadAsNotJson)
{
    // Deep enough to exhaust a worker thread's stack inside a recursive parser.
    const auto deep = juce::String::repeatedString ("[", 200000);
    // Both replies give void instead of a value: 200,000 open brackets, and an object nested more
    // than 300 deep.
    EXPECT_TRUE (records::parseJson (deep).isVoid());
    EXPECT_TRUE (records::parseJson ("[{\"a\":" + juce::String::repeatedString ("{\"b\":", 300) + "1").isVoid());

    // Brackets inside strings are text, and ordinary nesting parses as usual.
    const auto quoted = records::parseJson ("[{\"title\": \"" + juce::String::repeatedString ("[{", 5000) + "\", \"x\": '}]\\'[['}]");
    ASSERT_TRUE (quoted.isArray());
    EXPECT_EQ (quoted[0].getProperty ("title", {}).toString().length(), 10000);
    EXPECT_EQ (quoted[0].getProperty ("x", {}).toString(), "}]'[[");
    // Two hundred inner arrays inside the outer one, 201 levels in all, still parse as an array.
    EXPECT_TRUE (records::parseJson ("[" + juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 201)).isArray());
}

TEST (ReplyRows, ANulEscapeDropsOnlyThatCharacter)
{
    // Feeds raw bytes through parseReply, the path a reply takes before rows are read.
    const auto reply = [] (const std::string& text) { return records::parseReply (juce::MemoryBlock (text.data(), text.size())); };
    const std::string other = R"({"id": 2, "title": "Tidal"})";

    struct Case { std::string row; const char* title; const char* description; };
    const Case cases[] {
        { R"({"id": 1, "title": "Pad\u0000 One", "description": "kept"})", "Pad One", "kept" },
        { R"({"id": 1, "title": "\u0000\u0000", "description": "a\u0000b\u0000"})", "", "ab" },
        { R"({"id": 1, "ti\u0000tle": "Pad", "description": "in a key"})", "Pad", "in a key" },
        { R"({"id": 1, "title": 'single \u0000 quoted', "description": "\\u0000 is text"})", "single  quoted", "\\u0000 is text" },
        { R"({"id": 1, "title": "\u00001\u0041", "description": "\\\u0000"})", "1A", "\\" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        // Each case comes before a second valid row, so a NUL escape must neither make the whole
        // reply unreadable nor disturb its neighbour.
        const auto products = records::productsFromRows (reply ("[" + c.row + ", " + other + "]"));
        ASSERT_EQ (products.size(), 2) << "the reply is kept";
        EXPECT_EQ (products[0].id, 1);
        EXPECT_EQ (products[0].title, c.title);
        EXPECT_EQ (products[0].description, c.description);
        EXPECT_EQ (products[1].title, "Tidal");
    }

    // In text that is parsed again (release notes stored as JSON text) too.
    const auto versions = records::versionsFromRows (reply (R"([{"id": 3, "release_notes": "{\"List\": [{\"Type\": \"Added\", \"Content\": \"Re\\u0000verb\"}]}"}])"));
    ASSERT_EQ (versions.size(), 1);
    ASSERT_EQ (versions[0].releaseNotes.size(), 1);
    EXPECT_EQ (versions[0].releaseNotes[0].content, "Reverb");
}

TEST (ReplyRows, RepliesThatAreNotWellFormedUtf8ReadAsNotJson)
{
    struct Case { std::string bytes; bool readable; };
    // Well-formed multi-byte text reads; each ill-formed byte sequence makes parseReply return
    // something other than an array, as does a raw NUL byte, kept in the std::string by the
    // explicit length of 17.
    const Case cases[] {
        { "[{\"title\":\"Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xb9\"}]", true },
        { "[{\"title\":\"\x80\"}]",                 false },  // a stray continuation byte
        { "[{\"title\":\"\xc7\"}]",                 false },  // a lead byte without its continuation
        { "[{\"title\":\"\xc0\x80\"}]",             false },  // an overlong NUL
        { "[{\"title\":\"\xe0\x80\xaf\"}]",         false },  // an overlong "/"
        { "[{\"title\":\"\xed\xa0\x80\"}]",         false },  // a surrogate
        { "[{\"title\":\"\xf4\x90\x80\x80\"}]",     false },  // above U+10FFFF
        { "[{\"title\":\"\xff\"}]",                 false },
        { std::string ("[{\"title\":\"a\0b\"}]", 17), false },
        { "[{\"title\":\"\xe2\x9c\"}]",             false },  // cut short
        { "[{\"title\":\"ok\"}]\xf0\x9f\x8e",       false },  // cut short at the very end
    };

    for (const auto& c : cases)
    {
        const auto rows = records::parseReply (juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        // On failure the bytes are printed as hex, since the invalid ones would not print legibly.
        EXPECT_EQ (rows.isArray(), c.readable) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
    }

    const std::string accented = "[{\"title\":\"Caf\xc3\xa9\"}]";
    const auto products = records::productsFromRows (records::parseReply (juce::MemoryBlock (accented.data(), accented.size())));
    ASSERT_EQ (products.size(), 1);
    // The expected title is built by decoding the same bytes as UTF-8, so the check is that the
    // product holds the same characters.
    EXPECT_EQ (products[0].title, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}

TEST (FormatTest, ABundleNamesItsFormatByItsExtensionInAnyCase)
{
    struct Case { const char* name; FormatSelection::Format format; };
    // Only the last extension counts and case is ignored: vst3, component and aaxplugin map to the
    // addresses of FormatSelection::vst3, au and aax. Any other name gives nullptr, including
    // "Tidal.vst3.zip", a name with no dot before vst3, and the empty name.
    const Case cases[] {
        { "Tidal.vst3", &FormatSelection::vst3 },
        { "Plug-Ins/Tidal.VST3", &FormatSelection::vst3 },
        { "Tidal.component", &FormatSelection::au },
        { "Tidal.Component", &FormatSelection::au },
        { "Tidal.aaxplugin", &FormatSelection::aax },
        { "Tidal.AAXPlugin", &FormatSelection::aax },
        { "Tidal.vst", nullptr },
        { "Tidal.clap", nullptr },
        { "Tidal.vst3.zip", nullptr },
        { "Tidalvst3", nullptr },
        { "Presets/Factory", nullptr },
        { "", nullptr },
    };
    for (auto& c : cases)
        EXPECT_EQ (FormatSelection::formatOf (c.name), c.format) << c.name;
}
