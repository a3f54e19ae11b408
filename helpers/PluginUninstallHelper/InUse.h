#pragma once

#include "install/PrivilegedFiles.h"

#include <string>
#include <vector>

namespace zudivadad::privileged
{
    /** The running processes (other than this one) that hold the entry `name` in `parent`, or
        anything below it, open or mapped into memory: one "<pid> (<command>)" per process.
        Open files are matched by device and inode, mapped ones also by path. */
    std::vector<std::string> processesUsing (const Folder& parent, const std::string& name);
}
