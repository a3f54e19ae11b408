#include "TestSupport.h"
#include "app/AppProperties.h"
#include "app/UpdateUrl.h"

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
    for (auto& c : cases)
        EXPECT_EQ (isUpdateUrl (c.commandLine), c.expected) << c.commandLine;
}

class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options = AppProperties::makeOptions();
        userFile = AppProperties::userFile (options);
        commonFile = AppProperties::commonFile (options);
    }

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
    EXPECT_EQ (userFile, juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings"));
    EXPECT_EQ (commonFile, vktest::processFolder().getChildFile (
                               "root/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings"));
}

TEST_F (SettingsFileTest, MissingOrMalformedFilesReadAsEmpty)
{
    {
        AppProperties properties;
        properties.setStorageParameters (options);
        EXPECT_FALSE (properties.getUserSettings()->getBoolValue ("introSeen", false));
    }

    userFile.getParentDirectory().createDirectory();
    userFile.replaceWithText ("<PROPERTIES><VALUE name=\"introSeen\" val=");  // cut short
    AppProperties properties;
    properties.setStorageParameters (options);
    EXPECT_FALSE (properties.getUserSettings()->getBoolValue ("introSeen", false));
}

TEST_F (SettingsFileTest, TheFileForAllUsersIsAFallbackThatIsNeverWritten)
{
    writeProperties (commonFile, "introSeen", "1");
    const auto before = commonFile.loadFileAsString();
    {
        AppProperties properties;
        properties.setStorageParameters (options);
        auto* settings = properties.getUserSettings();
        EXPECT_TRUE (settings->getBoolValue ("introSeen", false));

        settings->setValue ("introSeen", true);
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
