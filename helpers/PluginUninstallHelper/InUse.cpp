#include "InUse.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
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

        if (S_ISDIR (info.st_mode))
            if (const auto child = parent.openChild (name); child.isOpen())
                if (const auto names = namesIn (child))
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

    bool holdsOpen (const std::string& process, const std::set<Key>& keys)
    {
        const auto folder = process + "/fd";
        auto* listing = ::opendir (folder.c_str());
        if (listing == nullptr)
            return false;

        bool found = false;
        while (auto* entry = ::readdir (listing))
        {
            struct stat info {};
            if (isNumber (entry->d_name) && ::stat ((folder + "/" + entry->d_name).c_str(), &info) == 0
                && keys.count ({ info.st_dev, info.st_ino }) > 0)
            {
                found = true;
                break;
            }
        }
        ::closedir (listing);
        return found;
    }

    bool maps (const std::string& process, const std::set<Key>& keys, const std::string& path)
    {
        auto* file = std::fopen ((process + "/maps").c_str(), "re");
        if (file == nullptr)
            return false;

        bool found = false;
        char* line = nullptr;
        size_t capacity = 0;
        while (! found && ::getline (&line, &capacity, file) > 0)
        {
            unsigned major = 0, minor = 0;
            std::uintmax_t inode = 0;
            int pathStart = 0;
            if (std::sscanf (line, "%*s %*s %*s %x:%x %ju %n", &major, &minor, &inode, &pathStart) < 3)
                continue;

            std::string mapped (line + pathStart);
            while (! mapped.empty() && (mapped.back() == '\n' || mapped.back() == ' '))
                mapped.pop_back();

            found = (inode != 0 && keys.count ({ ::makedev (major, minor), (ino_t) inode }) > 0)
                 || (! path.empty() && (mapped == path || mapped.rfind (path + "/", 0) == 0));
        }
        std::free (line);
        std::fclose (file);
        return found;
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
}

std::vector<std::string> processesUsing (const Folder& parent, const std::string& name)
{
    std::set<Key> keys;
    collect (parent, name, keys);
    if (keys.empty())
        return {};
    const auto path = pathOf (parent, name);

    std::vector<std::string> users;
    auto* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return users;

    const auto self = std::to_string (::getpid());
    while (auto* entry = ::readdir (proc))
    {
        if (! isNumber (entry->d_name) || self == entry->d_name)
            continue;
        const auto process = std::string ("/proc/") + entry->d_name;
        if (holdsOpen (process, keys) || maps (process, keys, path))
            users.push_back (std::string (entry->d_name) + " (" + commandOf (process) + ")");
    }
    ::closedir (proc);
    return users;
}
}
