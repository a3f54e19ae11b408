/*
 * Works out a product's installed state from its manifest and the disk. usableEntries filters the
 * manifest's files through isUsableSrc. checkInstalled maps each entry onto disk through
 * getDestDirectory and collects format flags. getVersionFromBundle reads a bundle's version out of
 * its Info.plist with a size-bounded XML read. parseSemver and isNewerVersion compare version
 * texts by their first three numeric pieces.
 */
#include "PluginInstallChecker.h"
#include "InstallPlanner.h"
#include "backend/OutsideInput.h"
#include "backend/Records.h"
#include "platform/SystemRoot.h"

namespace
{
    /** Depth-first, in document order, below `parent`. */
    const juce::XmlElement* findVersionKey (const juce::XmlElement& parent)
    {
        // The search recurses into each child before moving to the next sibling, so the first
        // matching key in document order wins at any depth.
        for (auto* child : parent.getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase ("key")
                && child->getAllSubText().trim() == "CFBundleShortVersionString")
                return child;

            if (auto* inner = findVersionKey (*child))
                return inner;
        }
        return nullptr;
    }
}

bool InstalledPluginInfo::operator== (const InstalledPluginInfo& other) const
{
    // All eight fields must match. The app can use this to tell whether a fresh probe changed
    // anything.
    return name == other.name && installed == other.installed && needsRepair == other.needsRepair
        && version == other.version && hasVST3 == other.hasVST3 && hasAAX == other.hasAAX
        && hasAU == other.hasAU && hasAppData == other.hasAppData;
}

juce::var PluginInstallChecker::ensureParsedManifest (const DownloadProductVersion& version)
{
    // A manifest that is already parsed is reused. Otherwise the text is parsed here, and anything
    // that is not an object, such as an array or malformed text, yields void.
    if (version.manifest.isObject())
        return version.manifest;

    auto parsed = records::parseJson (version.manifestJson);
    return parsed.isObject() ? parsed : juce::var();
}

juce::File PluginInstallChecker::getDestDirectory (const juce::String& symbol)
{
    if (auto folder = destinations::systemFolder (symbol))
        return *folder;
    // Any symbol missing from the destinations table, an empty one included, falls back to the
    // user's Library folder.
    return platform::userLibraryFolder();
}

juce::String PluginInstallChecker::getVersionFromBundle (const juce::File& bundle)
{
    // Anyone may have put the bundle there; a real Info.plist is a few kilobytes.
    constexpr size_t maxPlistBytes = 1024 * 1024;
    // The read is bounded at 1 MiB and takes the document without declarations. A missing,
    // oversized or unparsable plist gives null and so an empty version.
    const auto document = outside::readXmlFile (bundle.getChildFile ("Contents/Info.plist"), maxPlistBytes,
                                                outside::DocumentType::withoutDeclarations);
    if (document == nullptr)
        return {};

    const auto* key = findVersionKey (*document);
    if (key == nullptr)
        return {};

    // In a plist dict the value follows its key. The first "string" element after the key is
    // returned trimmed, and other element kinds in between are skipped.
    for (auto* sibling = key->getNextElement(); sibling != nullptr; sibling = sibling->getNextElement())
        if (sibling->getTagName().equalsIgnoreCase ("string"))
            return sibling->getAllSubText().trim();

    return {};
}

bool PluginInstallChecker::isUsableSrc (const juce::String& src)
{
    // Absolute paths and a leading backslash are refused before splitting, so "\\x" is not taken
    // as a relative "x".
    if (src.isEmpty() || juce::File::isAbsolutePath (src) || src.startsWithChar ('\\'))
        return false;

    // Splitting at both separators catches "a\\..\\b" the same way as "a/../b".
    auto components = juce::StringArray::fromTokens (src, "/\\", {});
    if (components.contains (".."))
        return false;

    // "." or "./" names the folder itself, not something inside it.
    for (auto& component : components)
        if (component.isNotEmpty() && component != ".")
            return true;
    return false;
}

juce::Array<ManifestEntry> PluginInstallChecker::usableEntries (const juce::var& files)
{
    juce::Array<ManifestEntry> entries;
    if (auto* list = files.getArray())
    {
        for (auto& element : *list)
        {
            auto* object = element.getDynamicObject();
            if (object == nullptr)
                continue;

            // A missing "src" or "dest" becomes an empty string. An empty src is then dropped, but
            // an empty dest is kept and later maps to the user's Library folder.
            ManifestEntry entry { object->getProperty ("src").toString(), object->getProperty ("dest").toString() };
            if (isUsableSrc (entry.src))
                entries.add (entry);
        }
    }
    return entries;
}

InstalledPluginInfo PluginInstallChecker::checkInstalled (const DownloadProductVersion& version,
                                                          const FormatSelection& selection,
                                                          BundleVersions versions)
{
    InstalledPluginInfo info;
    const auto manifest = ensureParsedManifest (version);
    if (! manifest.isObject())
        return info;

    info.name = manifest["name"].toString();
    const auto files = manifest["files"];
    if (! files.isArray())
        return info;

    // anyFound records any manifest entry present on disk. missingWanted records an absent entry
    // that the selection would install.
    bool anyFound = false, missingWanted = false;
    juce::String lastVersion;

    for (auto& entry : usableEntries (files))
    {
        // Each entry is looked for at its full src path inside its destination folder, while
        // InstallPlanner places only the last component there.
        const auto onDisk = getDestDirectory (entry.dest).getChildFile (entry.src);

        if (onDisk.exists())
        {
            anyFound = true;
            const auto format = FormatSelection::formatOf (onDisk.getFileName());
            // A format counts as present when either the destination symbol or formatOf of the
            // entry's file name says so. The flags only ever go from false to true across entries.
            info.hasVST3 = info.hasVST3 || entry.dest == "SystemVST3" || format == &FormatSelection::vst3;
            info.hasAAX = info.hasAAX || entry.dest == "SystemAAX" || format == &FormatSelection::aax;
            info.hasAU = info.hasAU || entry.dest == "SystemAU" || format == &FormatSelection::au;
            info.hasAppData = info.hasAppData || entry.dest == "ApplicationData";

            // Only folders (bundles) are read for a version. When several bundles report one, the
            // last in manifest order wins.
            if (versions == BundleVersions::read && onDisk.isDirectory())
                if (auto found = getVersionFromBundle (onDisk); found.isNotEmpty())
                    lastVersion = found;
        }
        else if (zudivadad::InstallPlanner::shouldIncludeFile (entry.src, selection))
        {
            missingWanted = true;
        }
    }

    // App data alone never counts. For example, VST3 found with a selected AU bundle missing gives
    // installed and needsRepair both true. Only "ApplicationData" files found gives both false.
    const bool anyFormat = info.hasVST3 || info.hasAU || info.hasAAX;
    info.installed = anyFound && anyFormat;
    info.needsRepair = missingWanted && anyFormat;
    info.version = lastVersion;
    return info;
}

std::tuple<int, int, int> parseSemver (const juce::String& version)
{
    // Missing or empty pieces stay 0. An empty text gives (0, 0, 0).
    int parts[3] = { 0, 0, 0 };
    if (version.isNotEmpty())
    {
        juce::StringArray pieces;
        // Empty tokens are kept, so "1..2" gives the pieces "1", "" and "2" and parses as (1, 0,
        // 2).
        pieces.addTokens (version, ".", {});  // empty pieces count

        for (int i = 0; i < juce::jmin (3, pieces.size()); ++i)
        {
            // Non-digit characters are removed rather than ending the number. For example,
            // "1.2.3-beta" keeps "3" from its third piece and parses as (1, 2, 3).
            const auto digits = pieces[i].retainCharacters ("0123456789");
            parts[i] = digits.isEmpty() ? 0 : digits.getIntValue();
        }
    }
    return { parts[0], parts[1], parts[2] };
}

bool isNewerVersion (const juce::String& candidate, const juce::String& reference)
{
    // Tuples compare element by element, so (1, 10, 0) is newer than (1, 9, 9). Equal triples are
    // not newer, and anything after the third piece is ignored.
    return parseSemver (candidate) > parseSemver (reference);
}
