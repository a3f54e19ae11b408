/*
 * Turns the backend's REST rows into record structs and normalises its timestamps. Small helpers
 * each read one key and fall back to empty text, 0 or an empty list rather than fail, and the row
 * mappers only combine them field by field. fromRows maps a whole reply through one mapper.
 * Database::toJuceTime rewrites the database's timestamp text so that juce::Time::fromISO8601
 * accepts it, and FormatSelection::formatOf maps a bundle's extension to the member that stands
 * for its format.
 */
#include "Records.h"
#include "Supabase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace records
{
namespace
{
    // An object's or array's own text is a pointer address or "[Array]": no value of the row.
    juce::String textOf (const juce::var& value)
    {
        return value.isObject() || value.isArray() ? juce::String() : value.toString();
    }

    juce::String textAt (const juce::DynamicObject& row, const char* key)
    {
        return textOf (row.getProperty (key));
    }

    int intAt (const juce::DynamicObject& row, const char* key)
    {
        const auto value = row.getProperty (key);
        // A double outside int's range would be undefined to convert.
        if (value.isDouble())
            return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                       (double) std::numeric_limits<int>::max(),
                                       std::isnan ((double) value) ? 0.0 : (double) value);
        // Every other type goes through var's own int conversion, so a missing key, which reads as
        // void, gives 0.
        return (int) value;
    }

    juce::Time timeAt (const juce::DynamicObject& row, const char* key)
    {
        return supabase::Database::toJuceTime (textAt (row, key));
    }

    /** Ids from a text column such as "1, 2,,x3", or else from the embedded join rows. */
    juce::Array<int> idList (const juce::DynamicObject& row, const char* textKey, const char* joinKey)
    {
        juce::Array<int> ids;

        // A present text column wins even when it is empty, and the join rows are then not looked
        // at.
        if (row.hasProperty (textKey))
        {
            // For example "1, 2,,x3" keeps "1, 2,,3", splits into "1", " 2", "" and "3", and
            // yields 1, 2, 3. A stray letter is dropped, not the id it stood in.
            const auto digits = textAt (row, textKey).retainCharacters ("0123456789, ");
            for (auto piece : juce::StringArray::fromTokens (digits, ",", {}))
                if (piece.trim().isNotEmpty())
                    ids.add (std::atoi (piece.trim().toRawUTF8()));
            return ids;
        }

        // Both callers read the embedded "bundle_products" rows, and only the key taken from each
        // link differs. Links without that key are skipped.
        if (const auto* joined = row.getProperty ("bundle_products").getArray())
            for (const auto& element : *joined)
                if (const auto* link = element.getDynamicObject(); link != nullptr && link->hasProperty (joinKey))
                    ids.add (intAt (*link, joinKey));

        return ids;
    }

    /** An object stored as itself or as its JSON text. */
    juce::var objectOrParsedText (const juce::var& value)
    {
        // Text is trimmed before parsing, so whitespace around stored JSON does no harm.
        if (value.isString())
            return parseJson (value.toString().trim());
        return value;
    }

    juce::Array<ChangelogItem> releaseNotes (const juce::var& value)
    {
        juce::Array<ChangelogItem> items;
        const auto notes = objectOrParsedText (value);
        // The notes must be an object whose "List" is an array. Anything else gives no items
        // rather than an error.
        const auto* list = notes.getDynamicObject() != nullptr ? notes.getProperty ("List", {}).getArray() : nullptr;
        if (list == nullptr)
            return items;

        for (const auto& element : *list)
            if (const auto* line = element.getDynamicObject())
                items.add ({ textAt (*line, "Type"), textAt (*line, "Content") });

        return items;
    }

    template <typename Record>
    juce::Array<Record> fromRows (const juce::var& rows, Record (*fromRow) (const juce::DynamicObject&))
    {
        juce::Array<Record> records;
        if (const auto* elements = rows.getArray())
        {
            // Storage is reserved for every element, including ones skipped below for not being
            // objects.
            records.ensureStorageAllocated (elements->size());
            for (const auto& element : *elements)
                if (const auto* row = element.getDynamicObject())
                    records.add (fromRow (*row));
        }
        return records;
    }
}

Product productFromRow (const juce::DynamicObject& row)
{
    Product p;
    p.id = intAt (row, "id");
    p.createdAt = timeAt (row, "created_at");
    p.title = textAt (row, "title");
    p.slogan = textAt (row, "slogan");
    p.description = textAt (row, "description");
    p.packImageLink = textAt (row, "pack_image_link");
    p.logoSvgLink = textAt (row, "logo_svg_link");
    p.pluginImageLink = textAt (row, "plugin_image_link");
    p.backgroundImage = textAt (row, "background_image");
    p.color = textAt (row, "color");
    p.websiteLink = textAt (row, "website_link");
    p.changelogLink = textAt (row, "changelog_link");
    // Ids come from the "bundle_ids" text when the row has it, else from each joined link's
    // "bundle_id".
    p.bundleIds = idList (row, "bundle_ids", "bundle_id");
    return p;
}

ProductBundle bundleFromRow (const juce::DynamicObject& row)
{
    ProductBundle b;
    b.id = intAt (row, "id");
    b.title = textAt (row, "title");
    b.slogan = textAt (row, "slogan");
    b.logoSvgLink = textAt (row, "logo_svg_link");
    b.pluginImageLink = textAt (row, "plugin_image_link");
    b.backgroundImageLink = textAt (row, "background_image_link");
    b.color = textAt (row, "color");
    b.createdAt = timeAt (row, "created_at");
    b.productIds = idList (row, "product_ids", "product_id");
    return b;
}

DownloadProductVersion versionFromRow (const juce::DynamicObject& row)
{
    DownloadProductVersion v;
    v.id = intAt (row, "id");
    v.productId = intAt (row, "product_id");
    v.createdAt = timeAt (row, "created_at");
    v.version = textAt (row, "version");
    v.downloadLinkMac = textAt (row, "download_link_mac");
    // A missing key is void and casts to false.
    v.isBeta = (bool) row.getProperty ("is_beta");
    v.sha256Mac = textAt (row, "sha256_mac");

    const auto manifest = row.getProperty ("manifest");
    // A manifest stored as an object or array is kept as it is and also written out as text. A
    // stored string is kept trimmed and parsed. Any other value leaves both fields empty.
    if (manifest.isObject() || manifest.isArray())
    {
        v.manifest = manifest;
        v.manifestJson = juce::JSON::toString (manifest);
    }
    else if (manifest.isString())
    {
        v.manifestJson = manifest.toString().trim();
        v.manifest = parseJson (v.manifestJson);
    }

    v.releaseNotes = releaseNotes (row.getProperty ("release_notes"));
    return v;
}

AppRelease appReleaseFromRow (const juce::DynamicObject& row)
{
    AppRelease release;
    release.version = textAt (row, "version");
    release.downloadLinkMac = textAt (row, "download_link_mac");
    release.createdAt = timeAt (row, "created_at");
    release.sha256Mac = textAt (row, "sha256_mac");

    const auto notes = row.getProperty ("release_notes");
    // Structured notes are serialised so that the field always holds text, whichever way the row
    // stored them.
    release.releaseNotes = notes.isObject() || notes.isArray() ? juce::JSON::toString (notes) : textOf (notes);
    return release;
}

juce::Array<Product> productsFromRows (const juce::var& rows) { return fromRows (rows, productFromRow); }
juce::Array<ProductBundle> bundlesFromRows (const juce::var& rows) { return fromRows (rows, bundleFromRow); }
juce::Array<DownloadProductVersion> versionsFromRows (const juce::var& rows) { return fromRows (rows, versionFromRow); }
}

namespace supabase
{
namespace
{
    /** The database's fraction of a second (often six digits) as the three that ISO 8601 readers take. */
    juce::String withMillisecondFraction (const juce::String& text)
    {
        // "10:20:30.123456+00" has its fraction end at '+', keeps "123" and gives
        // "10:20:30.123+00". A one-digit fraction "5" is padded to "500". Text without a dot is
        // returned unchanged.
        const auto dot = text.indexOfChar ('.');
        if (dot < 0)
            return text;

        auto end = text.indexOfAnyOf ("+-Z", dot + 1);
        if (end < 0)
            end = text.length();

        const auto fraction = text.substring (dot + 1, end);
        return text.substring (0, dot + 1) + fraction.paddedRight ('0', 3).substring (0, 3) + text.substring (end);
    }

    /** "+00" and "+0200" as "+00:00" and "+02:00"; no zone at all as UTC. */
    juce::String withIsoZone (const juce::String& text)
    {
        // The last sign is taken, so the date's dashes before it do not count. Text with no sign
        // and no trailing 'Z' is treated as UTC.
        const auto sign = text.lastIndexOfAnyOf ("+-");
        if (sign < 0)
            return text.endsWithChar ('Z') ? text : text + "Z";

        // A sign before the time is the date's own "-", as in a bare "2024-05-01".
        const auto timeStart = text.indexOfChar ('T');
        if (timeStart < 0 || sign < timeStart)
            return text;

        const auto zoneLength = text.length() - sign;
        // "+0200" is five characters from the sign with no colon, and becomes "+02:00". "+00" is
        // three characters and becomes "+00:00".
        if (zoneLength == 5 && text[sign + 3] != ':')
            return text.substring (0, sign + 3) + ":" + text.substring (sign + 3);
        if (zoneLength == 3)
            return text + ":00";
        // Other lengths, such as an already complete "+02:00", are left as they are.
        return text;
    }
}

juce::Time Database::toJuceTime (juce::String text)
{
    // A space between date and time, as in "2024-05-01 10:20:30", becomes the 'T' that ISO 8601
    // needs. Trimming first keeps an outer space from turning into a 'T'.
    text = text.trim().replaceCharacter (' ', 'T');
    text = withIsoZone (withMillisecondFraction (text));
    return juce::Time::fromISO8601 (text);
}
}

FormatSelection::Format FormatSelection::formatOf (const juce::String& name)
{
    // The caller applies the result as selection.*format. Content is never returned, so a name
    // with any other extension gives null.
    if (name.endsWithIgnoreCase (".vst3"))
        return &FormatSelection::vst3;
    if (name.endsWithIgnoreCase (".component"))
        return &FormatSelection::au;
    if (name.endsWithIgnoreCase (".aaxplugin"))
        return &FormatSelection::aax;
    return nullptr;
}
