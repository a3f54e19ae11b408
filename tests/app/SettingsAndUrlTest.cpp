/*
 * Tests two pieces of app code: isUpdateUrl, which decides from a command line whether the app was
 * opened to update, and AppProperties, which locates, checks and reads the settings files. The URL
 * cases feed strings straight to the function. For settings, the fixture takes JUCE options from
 * AppProperties and derives the user file and the all-users file from them. Each test writes those
 * files by hand, opens a fresh AppProperties with setStorageParameters, and reads values back
 * through getUserSettings. Saves land in the user file, while the all-users file is only read as a
 * fallback.
 */
#include "TestSupport.h"
#include "app/AppProperties.h"
#include "app/UpdateUrl.h"

#include <sys/stat.h>

// The cases show a case-blind prefix match after trimming spaces and one pair of quotes.
// "updatexyz" and a query string still match, while a bare scheme, a shorter word or text before
// the URL do not.
TEST (UpdateUrl, MatchesTrimmedUnquotedPrefixInAnyCase)
{
    struct Case { const char* commandLine; bool expected; };
    const Case cases[] = {
        { "vor.aderidododav.urururedov://update", true },
        { "  \"VOR.ADERIDODODAV.URURUREDOV://UPDATE\"  ", true },
        { "Vor.Aderidododav.Urururedov://Update?source=mail&x=1", true },
        { "vor.aderidododav.urururedov://updatexyz", true },
        { "vor.aderidododav.urururedov://", false },
        { "vor.aderidododav.urururedov://upd", false },
        { "--open vor.aderidododav.urururedov://update", false },
        { "", false },
    };
    // Streaming the command line makes a failing case name itself.
    for (auto& c : cases)
        EXPECT_EQ (isUpdateUrl (c.commandLine), c.expected) << c.commandLine;
}

class SettingsFileTest : public ::testing::Test
{
protected:
    // The options come from AppProperties itself, so the paths and reading rules checked here are
    // the ones the app uses.
    void SetUp() override
    {
        options = AppProperties::makeOptions();
        userFile = AppProperties::userFile (options);
        commonFile = AppProperties::commonFile (options);
    }

    // Creates the folder first, because the settings folder may not exist yet, then writes one
    // VALUE in the layout JUCE's PropertiesFile uses.
    static void writeProperties (const juce::File& file, const juce::String& name, const juce::String& value)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"" + name
                              + "\" val=\"" + value + "\"/>\n</PROPERTIES>\n");
    }

    juce::PropertiesFile::Options options;
    juce::File userFile, commonFile;
};

TEST_F (SettingsFileTest, LivesInTheLibraryFoldersLikeOnMacOS)
{
    // The all-users path is expected under the test process folder's root subfolder rather than
    // under the real filesystem root.
    EXPECT_EQ (userFile, juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings"));
    EXPECT_EQ (commonFile, vktest::processFolder().getChildFile (
                               "root/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings"));
}

TEST_F (SettingsFileTest, MissingOrMalformedFilesReadAsEmpty)
{
    {
        AppProperties properties;
        properties.setStorageParameters (options);
        // With no file at all, the default passed to getBoolValue comes back.
        EXPECT_FALSE (properties.getUserSettings()->getBoolValue ("introSeen", false));
    }

    userFile.getParentDirectory().createDirectory();
    // A truncated document yields no partial values, so the default still comes back.
    userFile.replaceWithText ("<PROPERTIES><VALUE name=\"introSeen\" val=");  // cut short
    AppProperties properties;
    properties.setStorageParameters (options);
    EXPECT_FALSE (properties.getUserSettings()->getBoolValue ("introSeen", false));
}

TEST_F (SettingsFileTest, TheFileForAllUsersIsAFallbackThatIsNeverWritten)
{
    // Only the fallback holds the value, so reading true proves the fallback is consulted.
    writeProperties (commonFile, "introSeen", "1");
    const auto before = commonFile.loadFileAsString();
    {
        AppProperties properties;
        properties.setStorageParameters (options);
        auto* settings = properties.getUserSettings();
        EXPECT_TRUE (settings->getBoolValue ("introSeen", false));

        settings->setValue ("introSeen", true);
        // The block closes before the files are compared, so the properties object is gone and
        // nothing is written later.
        EXPECT_TRUE (settings->saveIfNeeded());
    }
    EXPECT_EQ (commonFile.loadFileAsString(), before);
    EXPECT_TRUE (userFile.loadFileAsString().contains ("name=\"introSeen\" val=\"1\""));

    // The user's own value wins over the fallback.
    writeProperties (userFile, "introSeen", "0");
    AppProperties properties;
    properties.setStorageParameters (options);
    EXPECT_FALSE (properties.getUserSettings()->getBoolValue ("introSeen", false));
}

TEST_F (SettingsFileTest, FilesBeyondTheCapsReadAsEmptyAndTheUserFileIsWrittenAnew)
{
    const auto introSeen = juce::String ("<VALUE name=\"introSeen\" val=\"1\"/>");
    // Every variant also carries introSeen="1", so reading false shows the whole file was refused,
    // not just its bad part.
    const auto deep = "<PROPERTIES>" + introSeen + juce::String::repeatedString ("<VALUE>", 50000)
                    + juce::String::repeatedString ("</VALUE>", 50000) + "</PROPERTIES>";
    const auto large = "<PROPERTIES>" + introSeen + "<VALUE name=\"x\" val=\""
                     + juce::String::repeatedString ("x", 2 * 1024 * 1024) + "\"/></PROPERTIES>";
    // JUCE parses every value again as XML when it saves the file.
    const auto deepValue = "<PROPERTIES><VALUE name=\"x\" val=\"" + juce::String::repeatedString ("&lt;a&gt;", 50000)
                         + "\"/></PROPERTIES>";
    // 262,000 elements of 4 bytes each come to 1,048,000 bytes, just under 1 MiB (1,048,576), so
    // this case is about the number of elements rather than the size.
    const auto many = "<PROPERTIES>" + introSeen + juce::String::repeatedString ("<a/>", 262000) + "</PROPERTIES>";
    const auto entities = "<!DOCTYPE PROPERTIES [<!ENTITY a \"&a;&a;\">]><PROPERTIES>" + introSeen
                        + "<VALUE name=\"y\" val=\"&a;\"/></PROPERTIES>";

    enum Kind { text, pipe };
    struct Case { const char* name; bool inUserFile; Kind kind; juce::String contents; };
    const Case cases[] {
        { "user file nested 50,000 deep", true, text, deep },
        { "file for all users nested 50,000 deep", false, text, deep },
        { "user file of 2 MB", true, text, large },
        { "user file of 262,000 elements in 1 MB", true, text, many },
        { "file for all users of 262,000 elements in 1 MB", false, text, many },
        { "user file with a value of markup nested 50,000 deep", true, text, deepValue },
        { "user file with entities of its own", true, text, entities },
        { "file for all users with entities of its own", false, text, entities },
        { "user file that is a pipe", true, pipe, {} },
        // Well-formed, but JUCE's own reader goes round in circles on it.
        { "user file with text after a processing instruction", true, text, "<PROPERTIES>" + introSeen + "a<?b?>c</PROPERTIES>" },
    };

    // Each case expects exactly one logged line naming the refused file when it is first read.
    vktest::LogRecorder log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both files are deleted first, so a case sees only its own file and nothing left from the
        // previous case.
        userFile.deleteFile();
        commonFile.deleteFile();

        const auto file = c.inUserFile ? userFile : commonFile;
        file.getParentDirectory().createDirectory();
        if (c.kind == pipe)
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (file.replaceWithText (c.contents));

        {
            AppProperties properties;
            properties.setStorageParameters (options);
            auto* settings = properties.getUserSettings();
            EXPECT_FALSE (settings->getBoolValue ("introSeen", false)) << "read as empty";
            EXPECT_EQ (log.take (file.getFullPathName()).size(), 1) << "one line in the log";

            settings->setValue ("introSeen", true);
            EXPECT_TRUE (settings->saveIfNeeded());
        }

        // The user file is written anew, whole; the file for all users is never touched.
        EXPECT_TRUE (userFile.existsAsFile());
        // Staying under 1000 bytes shows the rewritten user file holds only the new value and none
        // of the refused content.
        EXPECT_LT (userFile.getSize(), 1000);
        EXPECT_TRUE (userFile.loadFileAsString().contains ("name=\"introSeen\" val=\"1\""));
        if (! c.inUserFile)
        {
            // The fallback file is compared byte for byte with what was written.
            EXPECT_EQ (commonFile.loadFileAsString(), c.contents);
        }

        AppProperties again;
        again.setStorageParameters (options);
        EXPECT_TRUE (again.getUserSettings()->getBoolValue ("introSeen", false));
        // A user-file case logs 0 lines on this read because that file was rewritten. An all-users
        // case logs 1 again because the same bad file is still in place.
        EXPECT_EQ (log.take (file.getFullPathName()).size(), c.inUserFile ? 0 : 1)
            << "the user file is sound now; the file for all users is refused again";
    }
}

TEST_F (SettingsFileTest, AFileJuceWouldReadOtherwiseGivesTheCheckedValues)
{
    // Builds UTF-16 with no byte order mark, low byte first for each code unit. For example, '<'
    // (0x3C) becomes 3C 00. The encoding must then be recognised without a mark.
    const auto utf16WithoutMark = [] (const juce::String& text)
    {
        juce::MemoryBlock bytes;
        for (auto* c = text.toUTF16().getAddress(); *c != 0; ++c)
        {
            const char pair[] { (char) (*c & 0xff), (char) (*c >> 8) };
            bytes.append (pair, 2);
        }
        return bytes;
    };
    const auto bytesOf = [] (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); };

    struct Case { const char* name; juce::MemoryBlock contents; const char* key; juce::String expected; };
    const Case cases[] {
        { "UTF-16 without a byte order mark",
          utf16WithoutMark (juce::String::fromUTF8 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                                    "<PROPERTIES><VALUE name=\"name\" val=\"Zo\xc3\xab\"/></PROPERTIES>")),
          "name", juce::String::fromUTF8 ("Zo\xc3\xab") },
        { "Latin-1",
          bytesOf ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PROPERTIES><VALUE name=\"name\" val=\"caf\xe9\"/></PROPERTIES>"),
          "name", juce::String::fromUTF8 ("caf\xc3\xa9") },
        { "a tab and a line break in a value",
          bytesOf ("<PROPERTIES><VALUE name=\"name\" val=\"a\tb\nc\"/></PROPERTIES>"),
          "name", "a b c" },
        { "a tab inside markup",
          bytesOf ("<PROPERTIES><VALUE name=\"list\"><item a=\"x\ty\"/></VALUE></PROPERTIES>"),
          "list", "<item a=\"x y\"/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case runs once with saving allowed and once with doNotSave set, so the read value
        // is checked both when the file may be rewritten and when it must stay as it is.
        for (const bool saving : { true, false })
        {
            SCOPED_TRACE (saving ? "the file can be written" : "the file is not written");
            userFile.getParentDirectory().createDirectory();
            ASSERT_TRUE (userFile.replaceWithData (c.contents.getData(), c.contents.getSize()));

            auto withSaving = options;
            withSaving.doNotSave = ! saving;
            AppProperties properties;
            properties.setStorageParameters (withSaving);
            // Per the expected strings, declared encodings are decoded, and tabs or line breaks
            // inside attribute values read as single spaces.
            EXPECT_EQ (properties.getUserSettings()->getValue (c.key), c.expected);

            juce::MemoryBlock after;
            ASSERT_TRUE (userFile.loadFileAsData (after));
            if (saving)
            {
                // Written out again in JUCE's own form, which its reader takes as it is.
                const juce::PropertiesFile direct (userFile, withSaving);
                EXPECT_EQ (direct.getValue (c.key), c.expected);
            }
            else
            {
                // The bytes are compared whole, so merely reading never rewrites the file.
                EXPECT_EQ (after, c.contents) << "left as it was";
            }
        }
    }
}
