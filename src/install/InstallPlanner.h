#pragma once

#include <juce_core/juce_core.h>
#include <functional>

#include "StagingRoots.h"
#include "backend/Records.h"
#include "backend/Supabase.h"

namespace zudivadad
{
    /** Downloads, checks and unpacks a product package into a fresh staging folder and writes
        the install plan that PluginInstallHelper carries out. Runs on an install or update
        worker; failures are thrown as std::runtime_error with a fixed text. */
    struct InstallPlanner
    {
        struct FileOp
        {
            juce::String stagedFile;
            juce::String destSymbol;
            juce::String destSubPath;
        };

        struct Plan
        {
            DownloadProductVersion version;
            juce::String stagingDir;
            juce::Array<FileOp> ops;
        };

        /** Whether a manifest entry is wanted by the selection: bundles of the chosen formats
            and every file that is not a plug-in bundle. */
        static bool shouldIncludeFile (const juce::String& src, const FormatSelection& selection);

        /** Returns "plan.json" inside the staging folder's "unpacked". Both callbacks are called
            on the calling thread. A failure removes the staging folder again. */
        static juce::File writePlanJson (const DownloadProductVersion& version,
                                         const supabase::Client& client,
                                         const supabase::Session& session,
                                         std::function<void (int)> onProgress,
                                         std::function<void (const juce::String&)> onStatus,
                                         const FormatSelection& selection);

        /** One install or update from a card, on its worker: the plan is written and the
            install helper carries it out (at most 600000 ms). True when the helper reports
            success. A failed run leaves no staging folder behind. Never throws. */
        static bool install (const DownloadProductVersion& version, const supabase::Client& client,
                             const supabase::Session& session, std::function<void (int)> onProgress,
                             std::function<void (const juce::String&)> onStatus, const FormatSelection& selection);
    };
}
