#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace standin
{
    /** Makes product packages as the maker ships them: a zip archive of plug-in bundles
        (each with an XML Contents/Info.plist), preset folders and application data, and the
        install manifest that lists them. Used for the demo catalogue and by tests. */
    class PackageBuilder
    {
    public:
        explicit PackageBuilder (std::string productName);

        /** A plug-in bundle: Contents/Info.plist declaring `version` (none when empty),
            Contents/MacOS/<name> of `binaryBytes`, Contents/Resources. */
        PackageBuilder& bundle (const std::string& src, const std::string& dest, const std::string& version,
                                std::size_t binaryBytes = 4096);

        /** A bundle whose Info.plist is a binary property list. */
        PackageBuilder& binaryPlistBundle (const std::string& src, const std::string& dest);

        /** A folder of `files` files of `bytesEach` bytes (presets, samples). */
        PackageBuilder& folder (const std::string& src, const std::string& dest, int files, std::size_t bytesEach);

        /** One file with this content. */
        PackageBuilder& file (const std::string& src, const std::string& dest, const std::string& content);

        /** A symbolic link at `path` (inside the package) pointing at `target`; not in the manifest. */
        PackageBuilder& link (const std::string& path, const std::string& target);

        /** An archive entry stored under exactly this name, not in the manifest. */
        PackageBuilder& rawEntry (const std::string& name, const std::string& content);

        /** Adds a manifest entry without adding anything to the archive. */
        PackageBuilder& manifestEntry (const std::string& src, const std::string& dest);

        /** 0 stores entries as they are (for large random data), 1-9 deflates. */
        PackageBuilder& compression (int level);

        struct Built
        {
            std::string path;
            std::string sha256;          // lowercase hex
            nlohmann::json manifest;
            std::uint64_t size = 0;
        };

        /** Writes the archive; its entries are read one at a time, so large packages are fine. */
        Built write (const std::string& zipPath) const;

    private:
        struct Content
        {
            enum class Kind { bytes, randomBytes, link } kind = Kind::bytes;
            std::string text;            // bytes, or the link's target
            std::size_t size = 0;        // randomBytes
            std::uint64_t seed = 0;
        };

        void add (const std::string& path, Content content);

        std::string productName;
        std::vector<std::pair<std::string, Content>> entries;  // archive path -> content
        std::vector<std::pair<std::string, Content>> rawEntries;
        nlohmann::json files = nlohmann::json::array();
        int compressionLevel = 6;
    };

    /** An XML Info.plist as a plug-in bundle carries it. */
    std::string infoPlist (const std::string& bundleName, const std::string& version);
}
