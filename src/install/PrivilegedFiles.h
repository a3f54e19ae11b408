#pragma once

#include <juce_core/juce_core.h>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/** File operations for the helper tools, which run as root on files that sit in folders a
    user can write. Everything works on open folders (never on path strings twice), never
    follows a link, and refuses by throwing Refusal. */
namespace zudivadad::privileged
{
    /** Why a helper will not act; its text goes to the helper's output. */
    struct Refusal : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** When the call that just failed ran out of descriptors or memory (EMFILE, ENFILE,
        ENOMEM), refuses with that as the reason, so it never passes for a missing file, a link
        or an unused one. Otherwise returns. */
    void refuseOnShortage (const std::string& what);

    /** An open folder. */
    class Folder
    {
    public:
        Folder() = default;
        explicit Folder (int fd) : descriptor (fd) {}
        Folder (Folder&& other) noexcept;
        Folder& operator= (Folder&& other) noexcept;
        Folder (const Folder&) = delete;
        Folder& operator= (const Folder&) = delete;
        ~Folder();

        int fd() const { return descriptor; }
        bool isOpen() const { return descriptor >= 0; }

        /** Opens an absolute path as it is; its last component must not be a link. */
        static Folder openTrusted (const juce::String& path);

        /** The child folder `name`, which must be a real folder (not a link); closed when absent. */
        Folder openChild (const std::string& name) const;

    private:
        int descriptor = -1;
    };

    /** The components of `path` below `root` (lexically): refuses a path that is not strictly
        inside, or that holds an empty, "." or ".." component. */
    std::vector<std::string> componentsBelow (const juce::String& root, const juce::String& path);

    /** Walks the components from `from`, each a real folder; refuses a link or a missing one. */
    Folder walk (const Folder& from, const std::vector<std::string>& components);

    /** As walk, in a staging folder: every folder on the way must be `owner`'s. */
    Folder walkOwned (const Folder& from, const std::vector<std::string>& components, unsigned owner);

    /** As walk, but a missing folder gives a closed Folder instead of a refusal. */
    Folder walkIfPresent (const Folder& from, const std::vector<std::string>& components);

    /** A single name: not empty, not "." or "..", without separators. */
    bool isSingleName (const juce::String& name);

    /** What one run may copy out of a staging folder: several times the largest real
        package, so that a user cannot make root write without end; and what it must leave
        free, so that runs one after the other cannot fill a volume either. */
    struct CopyLimits
    {
        static constexpr std::uint64_t bytes = 8ull << 30;
        static constexpr std::uint64_t entries = 200000;
        static constexpr size_t depth = 64;

        /** What a copy must leave free on its volume beyond the blocks the volume keeps for
            root: a hundredth of the volume, at most 1 GiB. */
        static constexpr std::uint64_t spareSpace (std::uint64_t volumeBytes)
        {
            return std::min<std::uint64_t> (volumeBytes / 100, 1ull << 30);
        }
    };

    /** What one run has copied so far. */
    struct CopyBudget
    {
        std::uint64_t bytes = 0;
        std::uint64_t entries = 0;
    };

    /** What a copy holds, entry by entry: each path below its top (the top is "") with its
        kind and, for a file, its size and a hash of its bytes, for a link its text. */
    using CopiedTree = std::map<std::string, std::string>;

    /** Copies the staged tree `name` in `source` to `targetName` in `target`, which must not
        exist, charging `budget` and refusing beyond CopyLimits. Every entry (file, folder or
        link) must be `owner`'s, on its name and on what was opened, so that nothing the user
        could not read is published. Folders and files are copied, owned by the caller, without
        set-id bits, holes in files kept as holes; a link inside the tree is kept only when it
        is relative and stays inside the tree; a link at the top, a hard-linked file or a
        special file is refused, and so is a copy that would leave its volume less free space
        than CopyLimits::spareSpace, or fewer inodes than the same share of them. Returns
        what it wrote, as read back from the copy. */
    CopiedTree copyTree (const Folder& source, const std::string& name, unsigned owner,
                         const Folder& target, const std::string& targetName, CopyBudget& budget);

    /** Refuses unless `name` in `folder` still holds exactly what copyTree returned, entry for
        entry and byte for byte. */
    void checkCopy (const Folder& folder, const std::string& name, const CopiedTree& made);

    /** A folder only root can enter, made in `parent` (where something is to be installed):
        what a helper installs is copied in here first, checked here and moved into place from
        here, so nothing the user changes after the copy reaches the system. Removed with
        everything in it when it goes. */
    class PrivateFolder
    {
    public:
        PrivateFolder (const Folder& parent, const std::string& forName);
        ~PrivateFolder();
        PrivateFolder (const PrivateFolder&) = delete;
        PrivateFolder& operator= (const PrivateFolder&) = delete;

        const Folder& folder() const { return inside; }

        /** Removes every private folder of this process that is still there: for a run that
            must end at once. One being made at that very moment may stay, for the next
            helper's start to remove. */
        static void removeAll();

    private:
        Folder parent;
        std::string name;
        Folder inside;
    };

    /** While one is alive, reads of a staging folder are watched: the user's own file system
        may never answer one, and then not even SIGKILL ends the read. A run that has made no
        progress (StagingWatch::progress) for childLimitSeconds ends the helper at once: it
        prints "Refused: " with the reason and `refusedResult`, removes its private folders,
        closes its output and exits, so nothing more is moved and the caller's wait ends. The
        stuck thread itself stays until the file system answers or its connection is aborted. */
    class StagingWatch
    {
    public:
        explicit StagingWatch (std::string refusedResult);
        ~StagingWatch();
        StagingWatch (const StagingWatch&) = delete;
        StagingWatch& operator= (const StagingWatch&) = delete;

        /** Says that the run goes on: called before each step that reads the staging. */
        static void progress();

    private:
        [[noreturn]] void giveUp() const;

        std::string refusedResult;
        std::mutex lock;
        std::condition_variable finishing;
        bool finished = false;
        std::thread watcher;
    };

    /** Removes `name` in `parent` and everything below it; a link is removed as a link.
        Returns whether it is gone. */
    bool removeTree (const Folder& parent, const std::string& name);

    /** Removes everything inside an open folder, as removeTree does. */
    void removeContents (const Folder& folder);

    /** The entries of an open folder, without "." and ".."; nothing when it cannot be listed. */
    std::optional<std::vector<std::string>> namesIn (const Folder& folder);

    /** A name or path as the helper prints it: bytes that are not well-formed UTF-8 and
        control characters are written as \xNN, so no name can break a line of the output. */
    std::string shown (const std::string& text);

    /** Whether `name` exists in `parent` (a link counts as itself). */
    bool exists (const Folder& parent, const std::string& name);

    /** Puts `fromName` in `from` in place of `toName` in `to` (one file system); an entry that
        was there ends up as `fromName` in `from`. Returns whether there was one. */
    bool swapIntoPlace (const Folder& from, const std::string& fromName, const Folder& to, const std::string& toName);

    /** How long a helper waits for a process the user can hold up: one of the user's own, which
        the user may stop, or one reading what the user can make slow. */
    constexpr int childLimitSeconds = 10;

    /** Waits for the child process `child` to end, at most childLimitSeconds after `started`
        (a steady clock's milliseconds, as from steadyMilliseconds()). Returns its wait status;
        past the limit it kills the child and refuses, saying that `what` did not end. */
    int waitForChild (pid_t child, std::int64_t started, const std::string& what);

    /** Milliseconds of a clock that only goes forward. */
    std::int64_t steadyMilliseconds();

    /** Runs `work` in a child process of its own that has become `user` (all ids, the user's
        groups); returns whether it became the user and ran to its end, so work done for a
        user other than root can say no by ending its child with ::_exit (1). Root's own work
        runs in this process. A child still running after childLimitSeconds is killed and
        refused, as waitForChild does. */
    bool runAsUser (unsigned user, const std::function<void()>& work);

    /** In a new child process: takes on `user`'s ids and groups for good. */
    bool becomeUser (unsigned user);

    /** Opens or (when `create`) makes the folders of `path` below `root`; refuses when one is a
        link or not a folder. Without `create` a missing folder gives a closed Folder. Folders
        made are added to `created`, deepest last. */
    Folder openBelowRoot (const juce::File& root, const juce::File& path, bool create,
                          std::vector<juce::File>* created);

    /** Opens a staging root ("ZudivaDadStaging", "AppUpdate"): it must be the requesting
        user's own folder, writable by nobody else, and not a link. */
    Folder openUserStagingRoot (const juce::File& root);

    /** Whether `name` in `folder` is a regular, executable file (not a link). */
    bool isProgram (const Folder& folder, const std::string& name);

    /** A helper's main: before any JUCE string exists, ignores the caller's terminal and
        timer signals and SIGPIPE (see HelperStart.h), opens the standard descriptors when
        closed, resets the resource limits a caller can lower and the scheduling policy and
        priority to normal, leaves the caller's session, and keeps the environment only from a
        caller that is root already (VEXLEY_KELM_SYSTEM_ROOT and PKEXEC_UID, nothing else); any
        other caller's environment is cleared. It removes the private copies cut-short runs
        left in the plug-in folders. Then checks that every argument is
        strict UTF-8 and that the requesting user is known, and runs `body` with the arguments
        after the program name. A Refusal prints "Refused: " + why and `refusedResult`, and
        gives exit status 1. */
    int runHelper (int argc, char* argv[], const char* refusedResult,
                   const std::function<int (const juce::StringArray& arguments)>& body);

    /** The environment the helper was started with, as it was before runHelper cleared it.
        Never used for the helper's own decisions: only for a program it starts as the
        requesting user, who could have started it with that environment anyway. */
    const std::vector<std::string>& callersEnvironment();

    /** The id of the user on whose behalf the helper runs: the real user, or, only when that
        is root, pkexec's caller from PKEXEC_UID (decimal digits naming an existing account;
        anything else is refused). */
    unsigned requestingUser();

    /** A random suffix for names of temporary entries. */
    std::string randomSuffix();
}
