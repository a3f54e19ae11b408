#include "AppProperties.h"
#include "backend/OutsideInput.h"
#include "platform/SystemRoot.h"

namespace
{
    // The app stores one short key; anything near this size was not written by it.
    constexpr size_t maxSettingsBytes = 1024 * 1024;

    /** The document in a settings file, read within the caps; null when it is missing or refused. */
    std::unique_ptr<juce::XmlElement> readSettings (const juce::File& file)
    {
        return outside::readXmlFile (file, maxSettingsBytes, outside::DocumentType::refused);
    }

    /** The keys of a settings document, taken as juce::PropertiesFile takes them. */
    void loadValues (const juce::XmlElement& document, juce::PropertySet& into)
    {
        if (! document.hasTagName ("PROPERTIES"))
            return;

        for (auto* value : document.getChildWithTagNameIterator ("VALUE"))
            if (const auto name = value->getStringAttribute ("name"); name.isNotEmpty())
                into.getAllProperties().set (name, value->getFirstChildElement() != nullptr
                                                       ? value->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                       : value->getStringAttribute ("val"));
    }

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
        // Others can have the file for all users written: JUCE never reads it itself, so that
        // what was checked is what is used.
        commonProps = std::make_unique<juce::PropertySet> (options.ignoreCaseOfKeyNames);
        if (const auto common = readSettings (commonFile (options)))
            loadValues (*common, *commonProps);

        // JUCE reads the user's own file again itself: one it could not survive goes first,
        // and the next save writes it anew.
        auto user = userFile (options);
        if (user.exists() && readSettings (user) == nullptr && ! user.deleteFile())
            user = juce::File();  // reads as empty and is never saved, as in a folder the user cannot write

        userProps = std::make_unique<juce::PropertiesFile> (user, options);
        userProps->setFallbackPropertySet (commonProps.get());
    }
    return userProps.get();
}
