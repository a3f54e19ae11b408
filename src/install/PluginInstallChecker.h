#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <tuple>

#include "Destinations.h"
#include "backend/Records.h"

/** What of one product version was found on disk. */
struct InstalledPluginInfo
{
    juce::String name;
    bool installed = false;
    bool needsRepair = false;
    juce::String version;
    bool hasVST3 = false;
    bool hasAAX = false;
    bool hasAU = false;
    bool hasAppData = false;

    bool operator== (const InstalledPluginInfo& other) const;
    bool operator!= (const InstalledPluginInfo& other) const { return ! operator== (other); }
};

/** One usable entry of an install manifest's "files". */
struct ManifestEntry
{
    juce::String src;
    juce::String dest;
};

/** The installed state of a product, worked out from its manifest and the files on disk.
    Nothing is recorded anywhere: every call probes the disk again. */
struct PluginInstallChecker
{
    /** The version's parsed manifest, else its text parsed; void when neither is an object. */
    static juce::var ensureParsedManifest (const DownloadProductVersion& version);

    /** The folder a destination symbol stands for; any symbol outside the table means the
        user's own Library folder. */
    static juce::File getDestDirectory (const juce::String& symbol);

    /** CFBundleShortVersionString of a bundle's XML Contents/Info.plist; empty when unreadable. */
    static juce::String getVersionFromBundle (const juce::File& bundle);

    /** Whether a probe reads the installed version out of each bundle's Info.plist. */
    enum class BundleVersions { read, skipped };

    /** Without the versions (left empty), nothing but the folder entries is looked at. */
    static InstalledPluginInfo checkInstalled (const DownloadProductVersion& version,
                                               const FormatSelection& selection,
                                               BundleVersions versions = BundleVersions::read);

    /** The entries of a manifest's "files" array that every reader uses, in order: objects
        only, and never one whose "src" is empty, absolute, climbs out with ".." or names the
        folder itself ("."). */
    static juce::Array<ManifestEntry> usableEntries (const juce::var& files);

    /** Whether a manifest "src" may be used (not empty, not absolute, no ".." component, not
        made of "." components only). */
    static bool isUsableSrc (const juce::String& src);
};

/** A version text as (major, minor, patch): split at ".", digits only per piece, missing pieces 0. */
std::tuple<int, int, int> parseSemver (const juce::String& version);

/** True when `candidate` is a higher major.minor.patch than `reference`. */
bool isNewerVersion (const juce::String& candidate, const juce::String& reference);
