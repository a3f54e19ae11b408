#pragma once

#include "install/PrivilegedFiles.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zudivadad::privileged
{
    /** How long the whole look at the running processes may take. Another user's processes
        decide how much there is to look through, so past this the run is refused. The look
        needs well under a second on its own; on a machine busy with other work it has waited
        over five for the processor, and a look that only waited must not refuse. */
    constexpr int inUseLimitSeconds = 15;

    /** What the running processes (other than this one and the one that started it) use,
        looked at once: the files held open in every distinct descriptor table (a thread may
        have a table of its own), every task's working and root folder, and the files mapped
        into memory. Nothing is asked of the file systems these lie on: open files and folders
        are known by mount and inode as /proc tells them, so a file system that never answers
        cannot hold the look. Throws Refusal when descriptors or memory run out while looking,
        which must not pass for "not in use". */
    class ProcessUse
    {
    public:
        ProcessUse();

        /** The processes that use the entry `name` in `parent`, or anything below it: one
            "<pid> (<command>)" per process. Files and folders are matched by device and inode,
            mapped files also by path. */
        std::vector<std::string> processesUsing (const Folder& parent, const std::string& name) const;

    private:
        using Key = std::pair<dev_t, ino_t>;

        struct Process
        {
            std::string shownName;
            std::set<Key> used;
            std::set<std::string> mappedPaths;
        };

        /** The device of a mount, by its id: from this process's mount table, or from that of
            the process `pid` that holds a file of it (another mount namespace). */
        dev_t deviceOfMount (int mountId, const std::string& pid);

        /** Every file and folder of the tree `name` in `parent`, by both its keys. */
        void collect (const Folder& parent, const std::string& name, std::set<Key>& keys) const;

        /** Adds what /proc/self/fdinfo or another task's fdinfo says of one open file. */
        void addOpenFile (const std::string& fdinfo, const std::string& pid, std::set<Key>& keys);

        std::vector<Process> processes;
        std::map<int, dev_t> mountDevices;
        std::set<std::string> mountTablesRead;
    };

    /** Runs `look`, which builds a ProcessUse and returns the "In use" lines it found, in a
        child process: no wait in the kernel on another process or file system can then hold
        this one. Returns those lines. A Refusal in the child refuses here with its reason;
        a look that has not ended within inUseLimitSeconds is killed, and refused with
        "could not check whether " + `shownPath` + " is in use". */
    std::string lookBounded (const std::function<std::string()>& look, const std::string& shownPath);
}
