#include "PackageFixture.h"
#include "Storage.h"


namespace vktest
{
void PackageTest::SetUp()
{
    // The base SetUp starts the backend, which every later line here uses.
    BackendTest::SetUp();

    client = supabase::Client (baseUrl(), backend->options().anonKey);
    const auto tokens = backend->signIn ("installer@example.com");
    session.accessToken = tokens.accessToken;
    session.refreshToken = tokens.refreshToken;
    session.expiresIn = tokens.expiresIn;
    // The session's expiresAt is 1000 times the value signIn returns.
    session.expiresAt = tokens.expiresAt * 1000;
}

DownloadProductVersion PackageTest::publish (const standin::PackageBuilder& package, const std::string& key,
                                             const juce::String& version, bool announceLength)
{
    // The package is written under the backend's work folder at packages/key, then served from the
    // bucket under the same key; announceLength is passed through to the bucket entry.
    const auto built = package.write (backend->workDir() + "/packages/" + key);
    backend->extension<standin::Storage>().put ("kelm-product-downloads", key,
                                                { built.path, "application/zip", announceLength });

    DownloadProductVersion row;
    row.id = 1;
    row.productId = 1;
    row.version = version;
    row.downloadLinkMac = key;
    row.sha256Mac = built.sha256;
    // The manifest is kept both as text and as parsed JSON, made from the same dump.
    row.manifestJson = built.manifest.dump();
    row.manifest = juce::JSON::parse (row.manifestJson);
    return row;
}

juce::File makeAppBundle (const juce::File& bundle, const juce::String& script)
{
    const auto name = bundle.getFileNameWithoutExtension();
    const auto program = bundle.getChildFile ("Contents/MacOS").getChildFile (name);
    program.getParentDirectory().createDirectory();
    program.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n");
    program.setExecutePermission (true);
    bundle.getChildFile ("Contents/Info.plist").replaceWithText (standin::infoPlist (name.toStdString(), "1.0"));
    return bundle;
}

juce::File addUpdateHelper (const juce::File& bundle, const juce::File& builtHelpers)
{
    const auto helper = bundle.getChildFile ("Contents/Helpers/AppUpdateHelper");
    helper.getParentDirectory().createDirectory();
    builtHelpers.getChildFile ("AppUpdateHelper").copyFileTo (helper);
    helper.setExecutePermission (true);
    return helper;
}

juce::StringArray treeSnapshot (const juce::File& folder)
{
    juce::StringArray lines;
    // Recursive, with symbolic links listed but not followed.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        auto line = file.getRelativePathFrom (folder);
        if (file.isSymbolicLink())
            line << " -> " << file.getNativeLinkedTarget();
        else if (file.isDirectory())
            line << "/";
        else
            line << " " << juce::String (file.getSize());
        lines.add (line);
    }
    // A case-sensitive sort makes the result independent of the order the directory walk returns.
    lines.sort (false);
    return lines;
}
}
