#include "AppProperties.h"
#include "platform/SystemRoot.h"

namespace
{
    juce::File settingsFileIn (const juce::File& library, const juce::PropertiesFile::Options& options)
    {
        return library.getChildFile (options.osxLibrarySubFolder)
                      .getChildFile (options.applicationName + "." + options.filenameSuffix);
    }
}

juce::PropertiesFile::Options AppProperties::makeOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Vexley Kelm";
    o.filenameSuffix = "settings";
    o.folderName = {};
    o.osxLibrarySubFolder = "Application Support/" + juce::String ("Vexley Sounds") + "/" + o.applicationName;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 1000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

void AppProperties::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    options = newOptions;
    userProps.reset();
    commonProps.reset();
}

juce::File AppProperties::userFile (const juce::PropertiesFile::Options& o)
{
    return settingsFileIn (platform::userLibraryFolder(), o);
}

juce::File AppProperties::commonFile (const juce::PropertiesFile::Options& o)
{
    return settingsFileIn (platform::systemPath ("/Library"), o);
}

juce::PropertiesFile* AppProperties::getUserSettings()
{
    if (userProps == nullptr)
    {
        auto common = options;
        common.commonToAllUsers = true;
        common.doNotSave = true;
        commonProps = std::make_unique<juce::PropertiesFile> (commonFile (options), common);

        userProps = std::make_unique<juce::PropertiesFile> (userFile (options), options);
        userProps->setFallbackPropertySet (commonProps.get());
    }
    return userProps.get();
}
