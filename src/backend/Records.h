#pragma once

#include <juce_core/juce_core.h>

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
