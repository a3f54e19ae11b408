#pragma once

#include <juce_core/juce_core.h>

#include "reading/Json.h"

/** One row of the products table. */
struct Product
{
    int id = 0;
    juce::Time createdAt;
    juce::String title;
    juce::String slogan;
    juce::String description;
    juce::String packImageLink;
    juce::String logoSvgLink;
    juce::String pluginImageLink;
    juce::String backgroundImage;
    juce::String color;
    juce::String websiteLink;
    juce::String changelogLink;
    juce::Array<int> bundleIds;
};

/** One row of the bundles table. */
struct ProductBundle
{
    int id = 0;
    juce::String title;
    juce::String slogan;
    juce::String logoSvgLink;
    juce::String pluginImageLink;
    juce::String backgroundImageLink;
    juce::String color;
    juce::Time createdAt;
    juce::Array<int> productIds;
};

/** One release-note line. */
struct ChangelogItem
{
    juce::String type;
    juce::String content;
};

/** One row of the product_versions table. */
struct DownloadProductVersion
{
    int id = 0;
    int productId = 0;
    juce::Time createdAt;
    juce::String version;
    juce::String downloadLinkMac;
    bool isBeta = false;
    juce::String sha256Mac;
    juce::String manifestJson;
    juce::var manifest;
    juce::Array<ChangelogItem> releaseNotes;
};

/** One row of the kelm_app_versions table: a release of the app itself. */
struct AppRelease
{
    juce::String version;
    juce::String downloadLinkMac;  // object key in the public bucket "vexley-kelm-updates"
    juce::Time createdAt;
    juce::String sha256Mac;        // hex; a release without it is not installed
    juce::String releaseNotes;     // JSON text, whether stored as JSON or as its text
};

/** Which parts of a product an install, update or uninstall covers. */
struct FormatSelection
{
    bool vst3 = false;
    bool aax = false;
    bool au = false;
    bool content = false;

    /** A plug-in format, as the choice that stands for it. */
    using Format = bool FormatSelection::*;

    /** The format a plug-in bundle names by its extension (".vst3", ".component",
        ".aaxplugin", in any case); null for any other name. */
    static Format formatOf (const juce::String& name);
};

/** Turning the backend's REST rows into records. A row is read key by key; a missing
    key gives an empty text, 0, false or time 0, so mapping a row never fails. */
namespace records
{
    Product productFromRow (const juce::DynamicObject& row);
    ProductBundle bundleFromRow (const juce::DynamicObject& row);
    DownloadProductVersion versionFromRow (const juce::DynamicObject& row);
    AppRelease appReleaseFromRow (const juce::DynamicObject& row);

    /** The rows of a reply, in reply order: every element that is a JSON object.
        Anything but a JSON array gives an empty list. */
    juce::Array<Product> productsFromRows (const juce::var& rows);
    juce::Array<ProductBundle> bundlesFromRows (const juce::var& rows);
    juce::Array<DownloadProductVersion> versionsFromRows (const juce::var& rows);
}
