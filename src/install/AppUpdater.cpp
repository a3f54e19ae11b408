/*
 * Checks the backend for a newer app release and installs it. checkForUpdate and installUpdate
 * each copy the client and the current bearer token into a WorkerCopy on the calling thread. They
 * run the network and disk work on a worker and post results back with MessageManager::callAsync.
 * installUpdate downloads the build from public storage, checks its SHA-256 against the release
 * row, unpacks it in a fresh staging folder, and hands the bundle to the administrator helper. On
 * success it stops the dispatch loop; any failure ends in a single onFailure call.
 */
#include "AppUpdater.h"
#include "AdminInstaller.h"
#include "PluginInstallChecker.h"
#include "Staging.h"
#include "StagingRoots.h"
#include "backend/HttpStream.h"
#include "backend/PostHog.h"
#include "backend/Records.h"
#include "platform/Worker.h"

#include <juce_events/juce_events.h>
#include <stdexcept>
#include <unistd.h>

namespace
{
    // Asks for at most one row, ordered by version descending, so the single row is the top
    // version the table holds.
    const char* const releasesPath = "/rest/v1/kelm_app_versions?select=*&order=version.desc&limit=1";

    /** The newest release: one short row. */
    constexpr http::Limits releaseListReply { supabase::Client::maxShortReplyBytes, 15000 };

    /** What a worker needs, copied on the message thread when it starts: the client's values
        and the bearer token (the user's, or the anonymous key when nobody is signed in). */
    struct WorkerCopy
    {
        // currentSession is read only here, on the thread that creates the copy, because the
        // session is for the message thread alone. A signed-out or empty session falls back to the
        // anonymous key.
        explicit WorkerCopy (const supabase::Client& c) : client (c)
        {
            const auto& session = supabase::currentSession;
            token = session != nullptr && session->accessToken.isNotEmpty() ? session->accessToken : client.anonKey;
        }

        // A full copy of the client, including onTokenRefused, so a refusal seen on the worker is
        // still reported.
        supabase::Client client;
        juce::String token;
    };

    // Thrown failures are caught only in installUpdate's worker, where every one of them becomes a
    // single onFailure call.
    [[noreturn]] void fail (const char* text)
    {
        throw std::runtime_error (text);
    }

    std::optional<AppUpdater::VersionInfo> fetchNewerRelease (const WorkerCopy& copy)
    {
        // These headers are merged over httpGet's defaults, so when someone is signed in the
        // bearer is the user's token, and send checks that token for refusal.
        juce::StringPairArray headers;
        headers.set ("apikey", copy.client.anonKey);
        if (copy.token.isNotEmpty())
            headers.addArray (supabase::Client::bearer (copy.token));
        headers.set ("Accept", "application/json");

        juce::MemoryBlock body;
        // Any status other than 200, including 0 for an incomplete reply, reads as no newer
        // release.
        if (copy.client.httpGet (releasesPath, headers, &body, releaseListReply) != 200)
            return std::nullopt;

        const auto rows = records::parseReply (body);
        const auto* list = rows.getArray();
        if (list == nullptr || list->isEmpty())
            return std::nullopt;

        const auto* row = list->getReference (0).getDynamicObject();
        if (row == nullptr)
            return std::nullopt;

        // A top row that isNewerVersion does not accept against the running version also gives
        // nullopt.
        auto release = records::appReleaseFromRow (*row);
        if (! isNewerVersion (release.version, AppUpdater::currentVersion))
            return std::nullopt;
        return release;
    }

    // The download is opened through staging::openDownload rather than send, so the refusal check
    // that send performs is repeated here by hand.
    std::unique_ptr<http::Stream> openBuildStream (const WorkerCopy& copy, const juce::String& key)
    {
        juce::StringPairArray headers;
        if (copy.client.anonKey.isNotEmpty())
            headers.set ("apikey", copy.client.anonKey);
        if (copy.token.isNotEmpty())
            headers.addArray (supabase::Client::bearer (copy.token));

        auto stream = zudivadad::staging::openDownload (copy.client.storageObjectUrl ("public", "vexley-kelm-updates", key),
                                                        supabase::Client::toHeaderString (headers));
        if (stream != nullptr)
            copy.client.tellIfRefused (stream->getStatusCode(), copy.token);
        return stream;
    }

    /** The first "*.app" folder directly inside the unpacked build. */
    juce::File findNewBundle (const juce::File& unpacked)
    {
        // Only the top level of the unpacked folder is searched, and symbolic links named *.app
        // are skipped, so the helper never receives a link.
        for (const auto& candidate : unpacked.findChildFiles (juce::File::findDirectories, false, "*.app"))
            if (! candidate.isSymbolicLink() && candidate.isDirectory())
                return candidate;
        fail ("No .app found in archive");
    }

    /** Downloads, checks and unpacks the build; returns the new bundle. */
    juce::File stageBuild (const WorkerCopy& copy, const AppUpdater::VersionInfo& release,
                           const std::function<void (const juce::String&)>& onStatus,
                           const std::function<void (int)>& onProgress)
    {
        onStatus ("Downloading");
        onProgress (0);

        // A null stream or any status other than 200 aborts before a staging folder is created.
        auto stream = openBuildStream (copy, release.downloadLinkMac);
        if (stream == nullptr || stream->getStatusCode() != 200)
            fail ("Download failed");

        // The archive and the unpacked tree both live in a fresh folder under the per-user staging
        // root; the lambda's result, the new bundle, becomes stageBuild's result.
        return zudivadad::staging::inFreshFolder (AppUpdater::stagingRoot(), [&] (const juce::File& folder)
        {
            const auto archive = folder.getChildFile ("update.zip");
            const auto digest = zudivadad::staging::download (*stream, archive, onProgress);
            // The stream is released as soon as the download ends, before the digest check and the
            // unpacking.
            stream.reset();
            onProgress (100);

            // The build replaces the application through a helper with administrator rights: a
            // release that cannot be checked is not installed.
            if (release.sha256Mac.isEmpty())
                fail ("SHA-256 missing");
            // The comparison ignores case, so a digest written in upper- or lowercase hex matches
            // either way.
            if (! digest.equalsIgnoreCase (release.sha256Mac))
                fail ("SHA-256 mismatch");

            onStatus ("Unpacking");
            const auto unpacked = folder.getChildFile ("unpacked");
            zudivadad::staging::unpack (archive, unpacked);
            return findNewBundle (unpacked);
        });
    }

    // Analytics properties: the running version and the version being installed.
    juce::var versionChange (const juce::String& newVersion)
    {
        auto* properties = new juce::DynamicObject();
        properties->setProperty ("from_version", AppUpdater::currentVersion);
        properties->setProperty ("to_version", newVersion);
        return juce::var (properties);
    }
}

namespace
{
    /** The one failure callback, on the message thread. */
    void reportFailure (const std::function<void()>& onFailure)
    {
        // onFailure is copied into the posted call, so it outlives the worker that reported; an
        // empty function is skipped.
        juce::MessageManager::callAsync ([onFailure]
        {
            if (onFailure)
                onFailure();
        });
    }
}

AppUpdater::AppUpdater (supabase::Client& c) : client (c) {}

juce::File AppUpdater::stagingRoot (unsigned user)
{
    return zudivadad::updateStagingRoot (user);
}

juce::File AppUpdater::stagingRoot()
{
    // The effective user id selects the staging root, so each user stages updates in a place of
    // their own.
    return stagingRoot ((unsigned) ::geteuid());
}

void AppUpdater::checkForUpdate (std::function<void (std::optional<VersionInfo>)> onResult)
{
    // The worker only reads its copy, and neither callback refers to this AppUpdater, so onResult
    // can run on the message thread even after the updater is gone.
    const bool started = platform::launchWorker ([copy = WorkerCopy (client), onResult]
    {
        auto release = fetchNewerRelease (copy);
        juce::MessageManager::callAsync ([release, onResult]
        {
            if (onResult)
                onResult (release);
        });
    });

    // A check that cannot start finds no newer release, like every other failed check.
    if (! started)
        juce::MessageManager::callAsync ([onResult]
        {
            if (onResult)
                onResult (std::nullopt);
        });
}

void AppUpdater::installUpdate (VersionInfo release,
                                std::function<void (const juce::String&)> onStatus,
                                std::function<void (int)> onProgress,
                                std::function<void()> onFailure)
{
    // Empty status and progress callbacks become no-ops, so stageBuild can call them
    // unconditionally; onFailure stays optional and is checked in reportFailure.
    if (! onStatus)
        onStatus = [] (const juce::String&) {};
    if (! onProgress)
        onProgress = [] (int) {};

    const bool started = platform::launchWorker ([copy = WorkerCopy (client), release, onStatus, onProgress, onFailure]
    {
        try
        {
            const auto bundle = stageBuild (copy, release, onStatus, onProgress);

            juce::String output;
            if (zudivadad::AdminInstaller::launchAppUpdater (bundle, output))
            {
                // The event is sent only once the helper has launched, carrying the from and to
                // versions.
                posthog::event ("app_updated", versionChange (release.version));
                // The helper waits for this process to end before it replaces the bundle.
                juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
                return;
            }
            // When the helper could not be launched, the staged bundle is passed to
            // staging::removeRunOf before the failure is reported.
            zudivadad::staging::removeRunOf (bundle);
        }
        catch (const std::exception&)
        {
            // Every failure looks the same to the user: the update-required screen.
        }

        // Reached after any exception and after a failed helper launch; a successful launch has
        // already returned above.
        reportFailure (onFailure);
    });

    // A worker that could not start fails the same way as one that ran and failed.
    if (! started)
        reportFailure (onFailure);
}
