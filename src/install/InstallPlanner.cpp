/*
 * Turns a product version into an install. writePlanJson downloads the macOS package into a fresh
 * staging folder, compares its SHA-256, unpacks it and writes plan.json with one move per wanted
 * manifest entry. install hands that file to AdminInstaller and then removes the staging run
 * whatever the outcome. Every failure inside is thrown as std::runtime_error through fail, and
 * install turns any exception into false.
 */
#include "InstallPlanner.h"
#include "AdminInstaller.h"
#include "PluginInstallChecker.h"
#include "Staging.h"
#include "backend/HttpStream.h"

#include <stdexcept>
#include <unistd.h>

namespace zudivadad
{
namespace
{
    // Ten minutes, the most runInstallerWithPlan is given for the helper.
    constexpr int helperTimeoutMs = 600000;

    [[noreturn]] void fail (const juce::String& text)
    {
        throw std::runtime_error (text.toStdString());
    }

    std::unique_ptr<http::Stream> openPackageStream (const DownloadProductVersion& version,
                                                     const supabase::Client& client,
                                                     const supabase::Session& session)
    {
        // Only the user's bearer: the package bucket wants no project key.
        auto stream = staging::openDownload (client.storageObjectUrl ("authenticated", "kelm-product-downloads", version.downloadLinkMac),
                                             supabase::Client::toHeaderString (supabase::Client::bearer (session.accessToken)));
        // The HTTP status and the token that was used go to tellIfRefused. A null stream skips
        // this, and the caller turns it into "Download failed".
        if (stream != nullptr)
            client.tellIfRefused (stream->getStatusCode(), session.accessToken);
        return stream;
    }

    juce::var checkedFiles (const DownloadProductVersion& version)
    {
        // The checks go from the raw text to the parsed object to its "files" array, so the
        // message names the first thing missing.
        if (version.manifestJson.isEmpty())
            fail ("manifest.json missing");
        if (! version.manifest.isObject())
            fail ("manifest.json malformed");

        auto files = version.manifest["files"];
        if (! files.isArray())
            fail ("manifest.json missing \"files\"");
        return files;
    }

    // plan.json has the shape {"stagingDir": ..., "moves": [{"stagedFile", "destSymbol",
    // "destSubPath"}, ...]}. plan.version is not written. Each DynamicObject is owned by the var
    // that wraps it.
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

bool InstallPlanner::shouldIncludeFile (const juce::String& src, const FormatSelection& selection)
{
    // formatOf yields the FormatSelection member for a plug-in bundle and null for anything else.
    // Null means the file is always included; otherwise the selection's flag for that member
    // decides.
    const auto format = FormatSelection::formatOf (src);
    return format == nullptr || selection.*format;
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

    // inFreshFolder makes the folder and runs the lambda in it. Per the header, a thrown failure
    // removes it again, while a returned plan file leaves the folder for the helper.
    return staging::inFreshFolder (installStagingRoot(), [&] (const juce::File& stagingFolder)
    {
        auto stream = openPackageStream (version, client, session);
        if (stream == nullptr)
            fail ("Download failed");

        const auto package = stagingFolder.getChildFile ("package.zip");
        // The digest comes from the same pass that writes the bytes, so the package is not read a
        // second time to hash it.
        const auto digest = staging::download (*stream, package, onProgress);
        stream.reset();
        onProgress (100);

        onStatus ("Verifying...");
        // An empty sha256Mac skips the comparison. Otherwise case is ignored, so an upper-case hex
        // digest in the record still matches a lower-case one.
        if (version.sha256Mac.isNotEmpty() && ! digest.equalsIgnoreCase (version.sha256Mac))
            fail ("SHA-256 mismatch");

        const auto unpacked = stagingFolder.getChildFile ("unpacked");
        staging::unpack (package, unpacked);

        Plan plan { version, stagingFolder.getFullPathName(), {} };
        // usableEntries has already dropped every entry whose src is empty, absolute, starts with
        // a backslash or has a ".." component.
        for (auto& entry : PluginInstallChecker::usableEntries (checkedFiles (version)))
        {
            if (! shouldIncludeFile (entry.src, selection))
                continue;

            const auto staged = unpacked.getChildFile (entry.src);
            // destSubPath is only the last component. An entry "Foo/Bar.vst3" is staged from
            // unpacked/Foo/Bar.vst3 but is placed as "Bar.vst3" directly in its destination
            // folder.
            plan.ops.add ({ staged.getFullPathName(), entry.dest, staged.getFileName() });
        }

        onStatus ("Installing...");

        const auto planFile = unpacked.getChildFile ("plan.json");
        // The plan lies inside unpacked, next to the files it names. It is written as plain text
        // with no byte-order mark.
        planFile.replaceWithText (juce::JSON::toString (toVar (plan), true), false, false, nullptr);

        onProgress (100);
        return planFile;
    });
}

bool InstallPlanner::install (const DownloadProductVersion& version, const supabase::Client& client,
                              const supabase::Session& session, std::function<void (int)> onProgress,
                              std::function<void (const juce::String&)> onStatus, const FormatSelection& selection)
{
    try
    {
        // The callbacks are moved into writePlanJson, so they are called only during download and
        // planning, not while the helper runs.
        const auto plan = writePlanJson (version, client, session, std::move (onProgress), std::move (onStatus), selection);
        juce::String output;  // the helper's report is not shown
        // Blocks this worker until the helper reports or the timeout passes.
        const auto installed = AdminInstaller::runInstallerWithPlan (plan, output, helperTimeoutMs);

        // The helper removes the staging folder after an install; a refused, cancelled or
        // timed-out run leaves it to us. Either way the run is over.
        staging::removeRunOf (plan);
        return installed;
    }
    catch (const std::exception&)
    {
        // Download, digest, manifest, unpack and helper failures all end here as false, and the
        // thrown text is dropped.
        return false;
    }
}
}
