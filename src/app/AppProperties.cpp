#include "AppProperties.h"
#include "backend/OutsideInput.h"
#include "platform/SystemRoot.h"

namespace
{
    // The app stores one short key; anything near this size was not written by it.
    constexpr size_t maxSettingsBytes = 1024 * 1024;

    /** The keys of a settings file, taken as juce::PropertiesFile takes them; null when it is
        missing or refused. JUCE parses every value again as XML when it saves the file, so
        markup in a value must keep within the caps too. */
    std::unique_ptr<juce::PropertySet> readSettings (const juce::File& file, bool ignoreCaseOfKeyNames)
    {
        const auto document = outside::readXmlFile (file, maxSettingsBytes, outside::DocumentType::refused);
        if (document == nullptr)
            return {};

        auto settings = std::make_unique<juce::PropertySet> (ignoreCaseOfKeyNames);
        if (! document->hasTagName ("PROPERTIES"))
            return settings;

        for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
        {
            const auto name = value->getStringAttribute ("name");
            if (name.isEmpty())
                continue;

            const auto text = value->getFirstChildElement() != nullptr
                                ? value->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                : value->getStringAttribute ("val");
            if (text.containsChar ('<')
                && outside::parseXml ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, file.getFullPathName() + ", value " + name.quoted(),
                                      outside::DocumentType::refused) == nullptr)
                return {};

            settings->getAllProperties().set (name, text);
        }
        return settings;
    }

    /** Writes `values` over `file` with JUCE's own writer, beside it first and then renamed into
        its place; false when that cannot be done. */
    bool rewrite (const juce::File& file, juce::PropertySet& values, const juce::PropertiesFile::Options& options)
    {
        const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
        juce::PropertiesFile writer (temporary.getFile(), options);
        writer.getAllProperties().addArray (values.getAllProperties());
        return writer.save() && temporary.overwriteTargetFileWithTemporary();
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
        commonProps = readSettings (commonFile (options), options.ignoreCaseOfKeyNames);
        if (commonProps == nullptr)
            commonProps = std::make_unique<juce::PropertySet> (options.ignoreCaseOfKeyNames);

        // JUCE reads the user's own file itself, and saves it: it only ever parses text it wrote.
        // A refused file goes, and the next save writes it anew; a checked one is written out
        // again from what the check read before JUCE reads it.
        auto user = userFile (options);
        std::unique_ptr<juce::PropertySet> checked;
        if (user.exists())
        {
            checked = readSettings (user, options.ignoreCaseOfKeyNames);
            if (checked == nullptr && ! user.deleteFile())
                user = juce::File();  // reads as empty and is never saved, as in a folder the user cannot write
        }

        if (checked != nullptr && ! rewrite (user, *checked, options))
        {
            // Left as it was: what the check read is used, and nothing is saved over it.
            userProps = std::make_unique<juce::PropertiesFile> (juce::File(), options);
            userProps->getAllProperties().addArray (checked->getAllProperties());
        }
        else
        {
            userProps = std::make_unique<juce::PropertiesFile> (user, options);
        }
        userProps->setFallbackPropertySet (commonProps.get());
    }
    return userProps.get();
}
