#include "Packages.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <set>
#include <stdexcept>

namespace standin
{
namespace
{
    /** Deterministic incompressible bytes, made as they are read. */
    class RandomBytesStream : public juce::InputStream
    {
    public:
        // The | 1 keeps the state nonzero, since an xorshift state of zero stays zero forever.
        RandomBytesStream (std::uint64_t size, std::uint64_t seed) : total (size), state (seed | 1) {}

        juce::int64 getTotalLength() override { return (juce::int64) total; }
        bool isExhausted() override { return position >= total; }
        juce::int64 getPosition() override { return (juce::int64) position; }
        // Seeking is refused; the bytes are made in a single forward pass.
        bool setPosition (juce::int64) override { return false; }

        int read (void* destination, int maxBytes) override
        {
            // The count is clipped to what remains, so reads give 0 once the stream is exhausted.
            const auto count = (int) std::min<std::uint64_t> ((std::uint64_t) maxBytes, total - position);
            auto* out = static_cast<unsigned char*> (destination);
            for (int i = 0; i < count; ++i)
            {
                // The state takes one xorshift step (13, 7, 17) at every multiple of 8, and byte n
                // is byte n % 8 of the state, low byte first. So the output depends only on the
                // seed and position, not on how the reads are split.
                if ((position + (std::uint64_t) i) % 8 == 0)
                {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                }
                out[i] = (unsigned char) (state >> (((position + (std::uint64_t) i) % 8) * 8));
            }
            position += (std::uint64_t) count;
            return count;
        }

    private:
        // total is the stream's length, and position counts the bytes handed out so far.
        std::uint64_t total, position = 0, state;
    };

    /** Marks the named entries of a written archive as symbolic links (Unix file type in the
        central directory's external attributes), as zip tools on macOS store them. */
    void markAsLinks (const juce::File& archive, const std::set<std::string>& links)
    {
        juce::MemoryBlock directory;
        juce::int64 directoryStart = 0;
        {
            juce::FileInputStream in (archive);
            // With no archive comment, the end record is the file's last 22 bytes; 0x06054b50 is
            // its signature in the zip format.
            in.setPosition (in.getTotalLength() - 22);  // end record, no comment
            if (in.readInt() != 0x06054b50)
                throw std::runtime_error ("no end record in " + archive.getFullPathName().toStdString());
            // Skips the disk numbers and entry counts to reach the directory's size and then its
            // offset.
            in.skipNextBytes (8);
            const auto size = (size_t) (juce::uint32) in.readInt();
            directoryStart = (juce::uint32) in.readInt();
            in.setPosition (directoryStart);
            in.readIntoMemoryBlock (directory, (ssize_t) size);
        }

        auto* bytes = static_cast<unsigned char*> (directory.getData());
        // Each central directory header is 46 fixed bytes, with the name, extra and comment
        // lengths at offsets 28, 30 and 32, followed by the name. A record spans 46 plus those
        // three lengths.
        for (size_t at = 0; at + 46 <= directory.getSize();)
        {
            const auto nameLength = juce::ByteOrder::littleEndianShort (bytes + at + 28);
            const auto extraLength = juce::ByteOrder::littleEndianShort (bytes + at + 30);
            const auto commentLength = juce::ByteOrder::littleEndianShort (bytes + at + 32);
            const std::string name (reinterpret_cast<const char*> (bytes + at + 46), nameLength);

            // Only names exactly equal to a link path are changed; every other header is left as
            // it was.
            if (links.count (name) > 0)
            {
                bytes[at + 4] = 0x14;  // made by version 2.0 ...
                bytes[at + 5] = 0x03;  // ... on Unix
                const juce::uint32 linkMode = 0xA1ED0000;  // S_IFLNK | 0755, in the high half
                // The external attributes sit at offset 38, little-endian, with the Unix mode in
                // the high 16 bits.
                for (int i = 0; i < 4; ++i)
                    bytes[at + 38 + (size_t) i] = (unsigned char) (linkMode >> (8 * i));
            }
            at += 46 + nameLength + extraLength + commentLength;
        }

        // The patched directory has the same length and is written back at its own offset, so the
        // rest of the archive is untouched.
        juce::FileOutputStream out (archive);
        out.setPosition (directoryStart);
        out.write (directory.getData(), directory.getSize());
    }

    // Takes the last path part without its last extension, so "Plugins/Foo.vst3" gives "Foo".
    std::string bundleName (const std::string& src)
    {
        const auto slash = src.find_last_of ('/');
        auto name = slash == std::string::npos ? src : src.substr (slash + 1);
        const auto dot = name.find_last_of ('.');
        return dot == std::string::npos ? name : name.substr (0, dot);
    }
}

// The bundle name and version are inserted into the XML as they are.
std::string infoPlist (const std::string& bundleName, const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>English</string>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" + bundleName + "</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.vexleysounds." + bundleName + "</string>\n"
           "\t<key>CFBundleName</key>\n\t<string>" + bundleName + "</string>\n"
           "\t<key>CFBundlePackageType</key>\n\t<string>BNDL</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n"
           "</dict>\n"
           "</plist>\n";
}

PackageBuilder::PackageBuilder (std::string name) : productName (std::move (name)) {}

void PackageBuilder::add (const std::string& path, Content content)
{
    entries.emplace_back (path, std::move (content));
}

PackageBuilder& PackageBuilder::bundle (const std::string& src, const std::string& dest, const std::string& version,
                                        std::size_t binaryBytes)
{
    // Info.plist is written only when a version is given, and the executable's seed is a hash of
    // src, so repeated calls with the same src give the same bytes. The whole bundle gets one
    // manifest record.
    const auto name = bundleName (src);
    if (! version.empty())
        add (src + "/Contents/Info.plist", { Content::Kind::bytes, infoPlist (name, version) });
    add (src + "/Contents/PkgInfo", { Content::Kind::bytes, "BNDL????" });
    add (src + "/Contents/MacOS/" + name, { Content::Kind::randomBytes, {}, binaryBytes, std::hash<std::string>{} (src) });
    add (src + "/Contents/Resources/moduleinfo.json",
         { Content::Kind::bytes, nlohmann::json { { "Name", name }, { "Version", version } }.dump() });
    return manifestEntry (src, dest);
}

PackageBuilder& PackageBuilder::binaryPlistBundle (const std::string& src, const std::string& dest)
{
    const auto binaryPlist = std::string ("bplist00\xd1\x01\x02_\x10\x1a", 14) + "CFBundleShortVersionStringS1.0"
                           + std::string ("\x08\x0b\x28\x00\x00\x00\x00\x00\x00\x01\x01", 11);
    // This Info.plist is a fixed binary property list instead of XML, and the executable is 1024
    // random bytes with seed 7.
    add (src + "/Contents/Info.plist", { Content::Kind::bytes, binaryPlist });
    add (src + "/Contents/MacOS/" + bundleName (src), { Content::Kind::randomBytes, {}, 1024, 7 });
    return manifestEntry (src, dest);
}

PackageBuilder& PackageBuilder::folder (const std::string& src, const std::string& dest, int count, std::size_t bytesEach)
{
    // Files are numbered from 1, and each gets seed hash(src) + i so their contents differ. A
    // count of 0 or less adds no files but still adds a manifest record.
    for (int i = 1; i <= count; ++i)
        add (src + "/" + productName + " " + std::to_string (i) + ".vxpreset",
             { Content::Kind::randomBytes, {}, bytesEach, std::hash<std::string>{} (src) + (std::uint64_t) i });
    return manifestEntry (src, dest);
}

PackageBuilder& PackageBuilder::file (const std::string& src, const std::string& dest, const std::string& content)
{
    add (src, { Content::Kind::bytes, content });
    return manifestEntry (src, dest);
}

PackageBuilder& PackageBuilder::link (const std::string& path, const std::string& target)
{
    // Queued as an entry only; links get no manifest record.
    add (path, { Content::Kind::link, target });
    return *this;
}

PackageBuilder& PackageBuilder::rawEntry (const std::string& name, const std::string& content)
{
    // Raw entries are kept apart from the others: they are written after all other entries,
    // uncompressed, and never appear in the manifest.
    rawEntries.emplace_back (name, Content { Content::Kind::bytes, content });
    return *this;
}

PackageBuilder& PackageBuilder::manifestEntry (const std::string& src, const std::string& dest)
{
    files.push_back ({ { "src", src }, { "dest", dest } });
    return *this;
}

PackageBuilder& PackageBuilder::compression (int level)
{
    // Applies to byte and random entries only; links and raw entries are always stored with level
    // 0.
    compressionLevel = level;
    return *this;
}

PackageBuilder::Built PackageBuilder::write (const std::string& zipPath) const
{
    const juce::File target (zipPath);
    target.getParentDirectory().createDirectory();
    // The old archive is deleted so the output stream writes a fresh file instead of adding to an
    // old one.
    target.deleteFile();

    std::set<std::string> links;

    juce::ZipFile::Builder zip;
    const auto now = juce::Time::getCurrentTime();
    for (auto& [path, content] : entries)
    {
        switch (content.kind)
        {
            case Content::Kind::bytes:
                zip.addEntry (new juce::MemoryInputStream (content.text.data(), content.text.size(), true),
                              compressionLevel, path, now);
                break;
            case Content::Kind::randomBytes:
                zip.addEntry (new RandomBytesStream (content.size, content.seed), compressionLevel, path, now);
                break;
            case Content::Kind::link:
                // The link target is stored as the entry's content, uncompressed, and its path is
                // remembered for markAsLinks.
                zip.addEntry (new juce::MemoryInputStream (content.text.data(), content.text.size(), true), 0, path, now);
                links.insert (path);
                break;
        }
    }
    for (auto& [name, content] : rawEntries)
        zip.addEntry (new juce::MemoryInputStream (content.text.data(), content.text.size(), true), 0, name, now);

    {
        juce::FileOutputStream out (target);
        // The stream closes at the end of this scope, before markAsLinks opens the file again.
        if (out.failedToOpen() || ! zip.writeToStream (out, nullptr))
            throw std::runtime_error ("cannot write " + zipPath);
    }
    if (! links.empty())
        markAsLinks (target, links);

    Built built;
    built.path = zipPath;
    {
        juce::FileInputStream in (target);
        juce::BufferedInputStream buffered (in, 1 << 20);  // the hasher reads 64 bytes at a time
        // Hashed after markAsLinks, so the digest covers the patched directory.
        built.sha256 = juce::SHA256 (buffered).toHexString().toStdString();
    }
    // The manifest lists one record per bundle, binaryPlistBundle, folder or file call, in the
    // order of the calls.
    built.manifest = { { "name", productName }, { "files", files } };
    built.size = (std::uint64_t) target.getSize();
    return built;
}
}
