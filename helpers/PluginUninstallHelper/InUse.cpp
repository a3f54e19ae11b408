#include "InUse.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zudivadad::privileged
{
namespace
{
    using Key = std::pair<dev_t, ino_t>;

    /** Every file and folder of the tree; links are not followed (nothing opens a link). */
    void collect (const Folder& parent, const std::string& name, std::set<Key>& keys)
    {
        struct stat info {};
        if (::fstatat (parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK (info.st_mode))
            return;
        keys.insert ({ info.st_dev, info.st_ino });
        if (! S_ISDIR (info.st_mode))
            return;

        const auto child = parent.openChild (name);
        const auto names = child.isOpen() ? namesIn (child) : std::nullopt;
        if (! names)
        {
            refuseOnShortage (name);
            return;
        }
        for (auto& n : *names)
            collect (child, n, keys);
    }

    std::string pathOf (const Folder& parent, const std::string& name)
    {
        char text[4096];
        const auto self = "/proc/self/fd/" + std::to_string (parent.fd());
        const auto length = ::readlink (self.c_str(), text, sizeof (text) - 1);
        return length > 0 ? std::string (text, (size_t) length) + "/" + name : std::string();
    }

    bool isNumber (const char* text)
    {
        return *text != 0 && std::strspn (text, "0123456789") == std::strlen (text);
    }

    /** The numbered entries of a folder under /proc; none when it has gone. Only one folder is
        open at a time, however many processes, tasks and descriptors there are. */
    std::vector<std::string> numbersIn (const std::string& folder)
    {
        std::vector<std::string> numbers;
        auto* listing = ::opendir (folder.c_str());
        if (listing == nullptr)
        {
            refuseOnShortage (folder);
            return numbers;
        }
        while (auto* entry = ::readdir (listing))
            if (isNumber (entry->d_name))
                numbers.emplace_back (entry->d_name);
        ::closedir (listing);
        return numbers;
    }

    /** What a link under /proc (a descriptor, a working or root folder) leads to. */
    void addTarget (const std::string& link, std::set<Key>& keys)
    {
        struct stat info {};
        if (::stat (link.c_str(), &info) == 0)
            keys.insert ({ info.st_dev, info.st_ino });
        else
            refuseOnShortage (link);
    }

    /** Threads share one descriptor table unless one made its own: a table is read once. */
    bool sharesTableWithAny (pid_t task, const std::vector<pid_t>& read)
    {
        return std::any_of (read.begin(), read.end(), [task] (pid_t other)
        {
            return ::syscall (SYS_kcmp, task, other, KCMP_FILES, 0, 0) == 0;
        });
    }

    /** The files a task's memory maps, by key and path; whether it maps any. All the tasks of
        a process share their memory, but the first one may have ended already. */
    bool readMaps (const std::string& task, std::set<Key>& keys, std::set<std::string>& paths)
    {
        auto* file = std::fopen ((task + "/maps").c_str(), "re");
        if (file == nullptr)
        {
            refuseOnShortage (task + "/maps");
            return false;
        }

        bool any = false;
        char* line = nullptr;
        size_t capacity = 0;
        while (::getline (&line, &capacity, file) > 0)
        {
            unsigned major = 0, minor = 0;
            std::uintmax_t inode = 0;
            int pathStart = 0;
            if (std::sscanf (line, "%*s %*s %*s %x:%x %ju %n", &major, &minor, &inode, &pathStart) < 3)
                continue;

            any = true;
            std::string mapped (line + pathStart);
            while (! mapped.empty() && (mapped.back() == '\n' || mapped.back() == ' '))
                mapped.pop_back();
            if (inode != 0)
                keys.insert ({ ::makedev (major, minor), (ino_t) inode });
            if (! mapped.empty() && mapped.front() == '/')
                paths.insert (mapped);
        }
        std::free (line);
        std::fclose (file);
        return any;
    }

    std::string commandOf (const std::string& process)
    {
        char text[64] {};
        if (auto* file = std::fopen ((process + "/comm").c_str(), "re"))
        {
            if (std::fgets (text, sizeof (text), file) == nullptr)
                text[0] = 0;
            std::fclose (file);
        }
        std::string command (text);
        if (! command.empty() && command.back() == '\n')
            command.pop_back();
        return shown (command);
    }

    bool sharesAny (const std::set<Key>& a, const std::set<Key>& b)
    {
        const auto& smaller = a.size() < b.size() ? a : b;
        const auto& larger = a.size() < b.size() ? b : a;
        return std::any_of (smaller.begin(), smaller.end(), [&] (const Key& key) { return larger.count (key) > 0; });
    }
}

ProcessUse::ProcessUse()
{
    // This process is always there: an empty list is a failure to look.
    const auto pids = numbersIn ("/proc");
    if (pids.empty())
        throw Refusal (std::string ("cannot look at the running processes: ") + std::strerror (errno));

    const auto self = std::to_string (::getpid());
    for (auto& pid : pids)
    {
        if (pid == self)
            continue;

        const auto process = "/proc/" + pid;
        Process use;
        std::vector<pid_t> tablesRead;
        bool mapsRead = false;
        for (auto& tid : numbersIn (process + "/task"))
        {
            const auto task = process + "/task/" + tid;
            addTarget (task + "/cwd", use.used);
            addTarget (task + "/root", use.used);

            const auto id = (pid_t) std::strtol (tid.c_str(), nullptr, 10);
            if (! sharesTableWithAny (id, tablesRead))
            {
                tablesRead.push_back (id);
                for (auto& fd : numbersIn (task + "/fd"))
                    addTarget (task + "/fd/" + fd, use.used);
            }

            mapsRead = mapsRead || readMaps (task, use.used, use.mappedPaths);
        }

        if (! use.used.empty())
        {
            use.shownName = pid + " (" + commandOf (process) + ")";
            processes.push_back (std::move (use));
        }
    }
}

std::vector<std::string> ProcessUse::processesUsing (const Folder& parent, const std::string& name) const
{
    std::set<Key> keys;
    collect (parent, name, keys);
    if (keys.empty())
        return {};
    const auto path = pathOf (parent, name);

    std::vector<std::string> users;
    for (auto& process : processes)
    {
        const bool mapsPath = ! path.empty() && std::any_of (process.mappedPaths.begin(), process.mappedPaths.end(),
                                                            [&] (const std::string& mapped)
                                                            { return mapped == path || mapped.rfind (path + "/", 0) == 0; });
        if (mapsPath || sharesAny (process.used, keys))
            users.push_back (process.shownName);
    }
    return users;
}
}
