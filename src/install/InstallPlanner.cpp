#include "InstallPlanner.h"
#include "Staging.h"
#include "backend/HttpStream.h"

#include <stdexcept>
#include <unistd.h>

namespace zudivadad
{
namespace
{
    constexpr int downloadTimeoutMs = 600000;

    [[noreturn]] void fail (const juce::String& text)
    {
        throw std::runtime_error (text.toStdString());
    }

    std::unique_ptr<juce::InputStream> openPackageStream (const DownloadProductVersion& version,
                                                          const supabase::Client& client,
                                                          const supabase::Session& session)
    {
        const auto url = client.storageObjectUrl ("authenticated", "kelm-product-downloads", version.downloadLinkMac);

        // Only the user's bearer: the package bucket wants no project key.
        auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                           .withExtraHeaders ("Authorization: Bearer " + session.accessToken)
                           .withConnectionTimeoutMs (downloadTimeoutMs)
                           .withNumRedirectsToFollow (5);
        return http::openStream (url, options);
    }

    juce::var checkedFiles (const DownloadProductVersion& version)
    {
        if (version.manifestJson.isEmpty())
            fail ("manifest.json missing");
        if (! version.manifest.isObject())
            fail ("manifest.json malformed");

        auto files = version.manifest["files"];
        if (! files.isArray())
            fail ("manifest.json missing \"files\"");
        return files;
    }

    juce::var toVar (const InstallPlanner::Plan& plan)
    {
        juce::Array<juce::var> moves;
        for (auto& op : plan.ops)
        {
            auto* move = new juce::DynamicObject();
            move->setProperty ("stagedFile", op.stagedFile);
            move->setProperty ("destSymbol", op.destSymbol);
            move->setProperty ("destSubPath", op.destSubPath);
            moves.add (juce::var (move));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("stagingDir", plan.stagingDir);
        object->setProperty ("moves", moves);
        return juce::var (object);
    }
}

juce::File installStagingRoot (unsigned user)
{
    return staging::stagingRoot ("ZudivaDadStaging", user);
}

juce::File installStagingRoot()
{
    return installStagingRoot ((unsigned) ::geteuid());
}

bool InstallPlanner::shouldIncludeFile (const juce::String& src, const FormatSelection& selection)
{
    const auto lower = src.toLowerCase();
    if (lower.endsWith (".vst3"))
        return selection.vst3;
    if (lower.endsWith (".component"))
        return selection.au;
    if (lower.endsWith (".aaxplugin"))
        return selection.aax;
    return true;
}

juce::File InstallPlanner::writePlanJson (const DownloadProductVersion& version,
                                          const supabase::Client& client,
                                          const supabase::Session& session,
                                          std::function<void (int)> onProgress,
                                          std::function<void (const juce::String&)> onStatus,
                                          const FormatSelection& selection)
{
    onStatus ("Downloading");
    onProgress (0);

    if (version.downloadLinkMac.isEmpty())
        fail ("No download URL for this platform");

    const auto stagingFolder = staging::createFreshFolder (installStagingRoot());

    auto stream = openPackageStream (version, client, session);
    if (stream == nullptr)
        fail ("Download failed");

    const auto package = stagingFolder.getChildFile ("package.zip");
    const auto digest = staging::download (*stream, package, onProgress);
    stream.reset();
    onProgress (100);

    onStatus ("Verifying...");
    if (version.sha256Mac.isNotEmpty() && ! digest.equalsIgnoreCase (version.sha256Mac))
        fail ("SHA-256 mismatch");

    const auto unpacked = stagingFolder.getChildFile ("unpacked");
    staging::unpack (package, unpacked);

    Plan plan { version, stagingFolder.getFullPathName(), {} };
    for (auto& entry : PluginInstallChecker::usableEntries (checkedFiles (version)))
    {
        if (! shouldIncludeFile (entry.src, selection))
            continue;

        const auto staged = unpacked.getChildFile (entry.src);
        plan.ops.add ({ staged.getFullPathName(), entry.dest, staged.getFileName() });
    }

    onStatus ("Installing...");

    const auto planFile = unpacked.getChildFile ("plan.json");
    planFile.replaceWithText (juce::JSON::toString (toVar (plan), true), false, false, nullptr);

    onProgress (100);
    return planFile;
}
}
