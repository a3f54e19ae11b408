#pragma once

#include "install/PrivilegedFiles.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zudivadad::privileged
{
    /** What the running processes (other than this one) use, looked at once: the files held
        open in every task's descriptor table (a thread may have a table of its own), every
        task's working and root folder, and the files mapped into memory. Throws Refusal when
        descriptors or memory run out while looking, which must not pass for "not in use". */
    class ProcessUse
    {
    public:
        ProcessUse();

        /** The processes that use the entry `name` in `parent`, or anything below it: one
            "<pid> (<command>)" per process. Files and folders are matched by device and inode,
            mapped files also by path. */
        std::vector<std::string> processesUsing (const Folder& parent, const std::string& name) const;

    private:
        struct Process
        {
            std::string shownName;
            std::set<std::pair<dev_t, ino_t>> used;  // device and inode
            std::set<std::string> mappedPaths;
        };

        std::vector<Process> processes;
    };
}
