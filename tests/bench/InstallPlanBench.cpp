// writePlanJson on a large package served by the stand-in, against the same bytes through
// `curl | sha256sum` and `unzip` on this machine, and its peak memory at two package sizes.
//
// Usage: vk_bench_InstallPlanBench [megabytes (default 500)]
#include "Backend.h"
#include "Packages.h"
#include "Storage.h"
#include "install/InstallPlanner.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
    // The steady clock is not moved by changes to the wall clock.
    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** Peak resident memory of this process since the last reset, in MiB. */
    double peakResidentMiB()
    {
        // VmHWM is given in kB, as in "VmHWM:   524288 kB": stod skips the spaces and stops at "
        // kB", giving 512 MiB. If the line is missing, the result is -1.
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::stod (line.substr (6)) / 1024.0;
        return -1;
    }

    void resetPeakResident()
    {
        // Writing 5 resets VmHWM to the current resident size, so each plan call reports its own
        // peak.
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    double runShell (const std::string& command)
    {
        ::sync();
        // The clock starts after the sync, so flushing earlier writes is not counted against the
        // command.
        const auto start = std::chrono::steady_clock::now();
        // A failed command ends the whole run with exit status 1 before any figures are printed.
        if (std::system (command.c_str()) != 0)
        {
            std::cerr << "failed: " << command << "\n";
            std::exit (1);
        }
        return secondsSince (start);
    }

    struct Package
    {
        std::string key;
        DownloadProductVersion version;
        std::uint64_t bytes = 0;
    };

    Package makePackage (standin::Backend& backend, int megabytes)
    {
        // The 8 << 20-byte bundle is 8 MiB, and the folder is given megabytes - 8, so the package
        // comes out near the size asked for.
        standin::PackageBuilder builder ("Bench");
        builder.compression (0)
            .bundle ("Bench.vst3", "SystemVST3", "1.0.0", 8 << 20)
            .folder ("Bench Samples", "ApplicationData", megabytes - 8, 1 << 20);

        Package package;
        package.key = "bench/" + std::to_string (megabytes) + ".zip";
        const auto built = builder.write (backend.workDir() + "/" + package.key);
        // This is the bucket the curl URL below reads from, so both sides download the same
        // object.
        backend.extension<standin::Storage>().put ("kelm-product-downloads", package.key, { built.path });

        package.bytes = built.size;
        package.version.downloadLinkMac = package.key;
        package.version.sha256Mac = built.sha256;
        package.version.manifestJson = built.manifest.dump();
        package.version.manifest = juce::JSON::parse (package.version.manifestJson);
        return package;
    }

    struct PlanRun
    {
        double seconds = 0;
        double peakMiB = 0;
        int progressReports = 0;
        double downloadSeconds = 0;  // until "Verifying..."
    };

    PlanRun plan (const Package& package, const supabase::Client& client, const supabase::Session& session)
    {
        PlanRun run;
        ::sync();
        resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        // Progress reports are only counted. The status "Verifying..." marks the end of the
        // download, so the time after it is hashing and unpacking.
        const auto planFile = zudivadad::InstallPlanner::writePlanJson (
            package.version, client, session, [&] (int) { ++run.progressReports; },
            [&] (const juce::String& status) {
                if (status == "Verifying...")
                    run.downloadSeconds = secondsSince (start);
            },
            {});
        run.seconds = secondsSince (start);
        run.peakMiB = peakResidentMiB();
        // The folder two levels above the plan file is removed, so the next run finds no staged
        // files from this one.
        planFile.getParentDirectory().getParentDirectory().deleteRecursively();
        return run;
    }
}

int main (int argc, char* argv[])
{
    const int megabytes = argc > 1 ? std::atoi (argv[1]) : 500;
    // A fresh name each time keeps the run clear of scratch folders left by earlier runs.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vk-bench", "");
    // Staging lies in the user's folder under the system root: keep it in the scratch folder.
    scratch.getChildFile ("root").createDirectory();
    ::setenv ("VEXLEY_KELM_SYSTEM_ROOT", scratch.getChildFile ("root").getFullPathName().toRawUTF8(), 1);

    standin::Backend::Options options;
    options.workDir = scratch.getChildFile ("standin").getFullPathName().toStdString();
    standin::Backend backend (options);
    if (backend.start (0) < 0)
        return 1;

    const auto tokens = backend.signIn ("bench@example.com");
    const supabase::Client client (backend.baseUrl(), backend.options().anonKey);
    supabase::Session session;
    session.accessToken = tokens.accessToken;

    std::cout << "Making packages of " << megabytes / 10 << " and " << megabytes << " MB..." << std::endl;
    // The small package is a tenth of the size: with the default of 500 it is 50 MB.
    const auto small = makePackage (backend, megabytes / 10);
    const auto large = makePackage (backend, megabytes);

    // The same bytes through the standard tools: download and hash, then unpack.
    const auto url = backend.baseUrl() + "/storage/v1/object/authenticated/kelm-product-downloads/" + large.key;
    const auto copy = scratch.getChildFile ("curl.zip").getFullPathName().toStdString();
    const auto unzipTo = scratch.getChildFile ("unzipped").getFullPathName().toStdString();
    // Each side starts after a sync and runs twice, keeping its faster run: write-back of
    // the previous run would otherwise land on whoever comes next.
    double curlSeconds = 1e9, unzipSeconds = 1e9;
    PlanRun largeRun;
    // Starting at 1e9 seconds ensures the first real run replaces it.
    largeRun.seconds = 1e9;
    // The first small run is discarded. The second gives the small package's time and peak memory.
    plan (small, client, session);  // warm-up: the same code paths on a small package
    const auto smallRun = plan (small, client, session);
    for (int round = 0; round < 2; ++round)
    {
        // tee writes the download to disk while sha256sum hashes the stream, matching what
        // writePlanJson does before it unpacks; unzip -o then overwrites without asking.
        const auto curl = runShell ("curl -sf -H 'Authorization: Bearer " + tokens.accessToken + "' '" + url
                                    + "' | tee '" + copy + "' | sha256sum > /dev/null");
        const auto unzip = runShell ("unzip -q -o '" + copy + "' -d '" + unzipTo + "'");
        // The faster round is chosen by the sum of the two times, so curl and unzip are always
        // taken from the same round.
        if (curl + unzip < curlSeconds + unzipSeconds)
        {
            curlSeconds = curl;
            unzipSeconds = unzip;
        }
        // The copy and its unpacked files are deleted, so the plan run that follows does not share
        // the disk with them.
        juce::File (copy).deleteFile();
        juce::File (unzipTo).deleteRecursively();

        const auto run = plan (large, client, session);
        if (run.seconds < largeRun.seconds)
            largeRun = run;
    }
    const auto toolsSeconds = curlSeconds + unzipSeconds;

    // Sizes are in MiB, so the rates are MiB/s: 500 MiB in 2.5 s is 200 MiB/s.
    const auto mb = (double) large.bytes / (1024.0 * 1024.0);
    std::printf ("package: %.0f MiB\n", mb);
    std::printf ("curl | tee | sha256sum: %.2f s, unzip: %.2f s, together %.2f s (%.0f MiB/s)\n",
                 curlSeconds, unzipSeconds, toolsSeconds, mb / toolsSeconds);
    std::printf ("writePlanJson: %.2f s (%.0f MiB/s): download %.2f s, hash and unzip %.2f s; %d progress reports\n",
                 largeRun.seconds, mb / largeRun.seconds, largeRun.downloadSeconds,
                 largeRun.seconds - largeRun.downloadSeconds, largeRun.progressReports);
    // A ratio above 1 means writePlanJson took longer than the tools together.
    std::printf ("ratio writePlanJson / tools: %.2f\n", largeRun.seconds / toolsSeconds);
    std::printf ("peak resident memory: %.1f MiB with the %d MB package, %.1f MiB with the %d MB package\n",
                 smallRun.peakMiB, megabytes / 10, largeRun.peakMiB, megabytes);

    backend.stop();
    scratch.deleteRecursively();
    return 0;
}
