#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

#include "backend/HttpStream.h"

/** What plug-in installs and application updates share before a helper takes over: a
    private staging root, a fresh folder per run, the chunked download, the hash and the
    unpacking. Failures are thrown as std::runtime_error with the caller's fixed texts. */
namespace zudivadad::staging
{
    /** A new folder in `root`, named by the millisecond counter in hex; `root` and its parent
        are made the user's own private folders first. The process holds a lock on the folder
        until removeRunOf (or a failure in inFreshFolder) removes it, or until it ends.
        Throws "Can't create staging dir: " + the reason. */
    juce::File createFreshFolder (const juce::File& root);

    /** Runs `stage` in a fresh folder of `root` (as createFreshFolder makes it) and returns what
        it returns. When it throws, the folder goes before the exception is passed on: a failed
        run keeps neither its download nor what it unpacked. */
    juce::File inFreshFolder (const juce::File& root, const std::function<juce::File (const juce::File& folder)>& stage);

    /** Removes the run folder of a file staged in its "unpacked" folder (a plan, a new bundle),
        for a run that has ended (a helper may have removed the folder already), and lets its
        lock go. */
    void removeRunOf (const juce::File& staged);

    /** Removes the run folders in `root` that no process holds: those left by a process that
        ended during its run. Walks the disk: for a worker. */
    void removeAbandonedRuns (const juce::File& root);

    /** How long a download may receive nothing before it ends as failed. */
    constexpr int stallLimitMs = 60000;

    /** Tests end stalled downloads sooner (0: back to stallLimitMs). */
    void setStallLimitForTesting (int milliseconds);

    /** The most a package may unpack to: far above any plug-in with its content. */
    constexpr juce::int64 maxUnpackedBytes = (juce::int64) 8 << 30;

    /** The limits of a package or build download: no more than a package may unpack to, and
        hours, for the largest package on a slow link. */
    constexpr http::Limits downloadLimits { maxUnpackedBytes, 4 * 60 * 60 * 1000 };

    /** Tests set smaller limits ({}: back to downloadLimits). */
    void setDownloadLimitsForTesting (http::Limits limits);

    /** A package or build download: a GET of `url` with the header lines, a connection time-out
        of 600000 ms, at most 5 redirects, ended as failed after the stall limit without a byte
        or past its limits. Null when no reply came or it was refused before its body. */
    std::unique_ptr<http::Stream> openDownload (const juce::URL& url, const juce::String& headers);

    /** Copies the stream to `target` in large blocks, hashing the bytes as they are written,
        and reports written × 100 / announced length after each block when a length is
        announced. A block is handed on when it is full or, on a slow link, with what has come
        within a quarter of a second. The end of the body or an error (a stall included) ends
        the copy. Returns the SHA-256 of the file's bytes as 64 lowercase hex digits. Throws
        "Can't write temp zip" when the file cannot be created or written. */
    juce::String download (http::Stream& stream, const juce::File& target, const std::function<void (int)>& onProgress);

    /** Extracts every entry of `package` into `unpacked` (made when missing). Throws
        "Zip is empty" for an archive without entries (or no archive at all) and "Unzip failed"
        for an entry whose name leaves the folder or that cannot be written, for entries that
        together declare more than `maxBytes`, and for an entry that inflates past its declared
        size; after a failure "unpacked" is left empty. Files the archive marks executable stay
        executable. */
    void unpack (const juce::File& package, const juce::File& unpacked, juce::int64 maxBytes = maxUnpackedBytes);
}
