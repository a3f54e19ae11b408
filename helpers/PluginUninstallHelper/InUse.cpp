#include "InUse.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zudivadad::privileged
{
namespace
{
    using Key = std::pair<dev_t, ino_t>;

    // Device numbers given out start at 1: a file of a mount that has gone matches nothing.
    constexpr dev_t unknownDevice = 0;

    /** Mount ids and the devices of their file systems, from a mount table under /proc. */
    void readMountTable (const std::string& path, std::map<int, dev_t>& devices)
    {
        auto* file = std::fopen (path.c_str(), "re");
        if (file == nullptr)
        {
            refuseOnShortage (path);
            return;
        }
        char* line = nullptr;
        size_t capacity = 0;
        while (::getline (&line, &capacity, file) > 0)
        {
            int id = 0;
            unsigned major = 0, minor = 0;
            if (std::sscanf (line, "%d %*d %u:%u", &id, &major, &minor) == 3)
                devices.emplace (id, ::makedev (major, minor));
        }
        std::free (line);
        std::fclose (file);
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

    /** The tasks of `tids` that each stand for one of the distinct resources of `kind`
        (KCMP_FILES: descriptor table, KCMP_FS: working and root folder) they hold. Sorted in
        kcmp's order, so n tasks take O(n log n) comparisons. A task that ends meanwhile
        compares as unordered: a merge sort stays in bounds whatever it is told, and at worst
        one resource is looked at twice. */
    std::vector<pid_t> oneOfEach (std::vector<pid_t> tids, int kind)
    {
        auto compare = [kind] (pid_t a, pid_t b) { return ::syscall (SYS_kcmp, a, b, kind, 0, 0); };
        std::stable_sort (tids.begin(), tids.end(), [&] (pid_t a, pid_t b) { return compare (a, b) == 1; });

        std::vector<pid_t> distinct;
        for (auto tid : tids)
            if (distinct.empty() || compare (distinct.back(), tid) != 0)
                distinct.push_back (tid);
        return distinct;
    }

    /** The start of a small file under /proc; empty when it has gone. */
    std::string readStart (const std::string& path)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
        {
            refuseOnShortage (path);
            return {};
        }
        char text[512];
        const auto got = ::read (fd, text, sizeof (text));
        ::close (fd);
        return got > 0 ? std::string (text, (size_t) got) : std::string();
    }

    /** The number after `field` at the start of a line of `text`, if there is one. */
    std::optional<std::uintmax_t> numberAfter (const std::string& text, const std::string& field)
    {
        for (size_t line = 0; line < text.size();)
        {
            if (text.compare (line, field.size(), field) == 0)
            {
                const auto digits = text.find_first_not_of (" \t", line + field.size());
                if (digits != std::string::npos && std::isdigit ((unsigned char) text[digits]))
                    return std::strtoumax (text.c_str() + digits, nullptr, 10);
            }
            const auto next = text.find ('\n', line);
            line = next == std::string::npos ? text.size() : next + 1;
        }
        return std::nullopt;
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
    readMountTable ("/proc/self/mountinfo", mountDevices);

    // This process is always there: an empty list is a failure to look.
    const auto pids = numbersIn ("/proc");
    if (pids.empty())
        throw Refusal (std::string ("cannot look at the running processes: ") + std::strerror (errno));

    const auto self = std::to_string (::getpid()), parent = std::to_string (::getppid());
    for (auto& pid : pids)
    {
        if (pid == self || pid == parent)
            continue;

        const auto process = "/proc/" + pid;
        std::vector<pid_t> tids;
        for (auto& tid : numbersIn (process + "/task"))
            tids.push_back ((pid_t) std::strtol (tid.c_str(), nullptr, 10));
        auto taskFolder = [&] (pid_t tid) { return process + "/task/" + std::to_string (tid); };

        Process use;
        // The links are opened without a look at what they lead to, and what was opened is
        // read from this process's own fdinfo.
        for (auto tid : oneOfEach (tids, KCMP_FS))
            for (auto* link : { "/cwd", "/root" })
            {
                const auto path = taskFolder (tid) + link;
                const int fd = ::open (path.c_str(), O_PATH | O_CLOEXEC);
                if (fd < 0)
                {
                    refuseOnShortage (path);
                    continue;
                }
                addOpenFile ("/proc/self/fdinfo/" + std::to_string (fd), pid, use.used);
                ::close (fd);
            }

        for (auto tid : oneOfEach (tids, KCMP_FILES))
            for (auto& fd : numbersIn (taskFolder (tid) + "/fdinfo"))
                addOpenFile (taskFolder (tid) + "/fdinfo/" + fd, pid, use.used);

        // All the tasks of a process share their memory, but the first one may have ended.
        for (auto tid : tids)
            if (readMaps (taskFolder (tid), use.used, use.mappedPaths))
                break;

        if (! use.used.empty())
        {
            use.shownName = pid + " (" + commandOf (process) + ")";
            processes.push_back (std::move (use));
        }
    }
}

dev_t ProcessUse::deviceOfMount (int mountId, const std::string& pid)
{
    auto found = mountDevices.find (mountId);
    if (found == mountDevices.end() && mountTablesRead.insert (pid).second)
    {
        readMountTable ("/proc/" + pid + "/mountinfo", mountDevices);
        found = mountDevices.find (mountId);
    }
    return found != mountDevices.end() ? found->second : unknownDevice;
}

void ProcessUse::addOpenFile (const std::string& fdinfo, const std::string& pid, std::set<Key>& keys)
{
    const auto text = readStart (fdinfo);
    const auto mount = numberAfter (text, "mnt_id:");
    const auto inode = numberAfter (text, "ino:");
    if (mount && inode)
        keys.insert ({ deviceOfMount ((int) *mount, pid), (ino_t) *inode });
}

void ProcessUse::collect (const Folder& parent, const std::string& name, std::set<Key>& keys) const
{
    // Root's own tree, looked at as its file system tells it and as the mount table does
    // (what the other processes' files are known by); links are not followed.
    struct statx info {};
    if (::statx (parent.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID, &info) != 0
        || S_ISLNK (info.stx_mode))
        return;
    keys.insert ({ ::makedev (info.stx_dev_major, info.stx_dev_minor), (ino_t) info.stx_ino });
    if ((info.stx_mask & STATX_MNT_ID) != 0)
    {
        const auto mount = mountDevices.find ((int) info.stx_mnt_id);
        if (mount != mountDevices.end())
            keys.insert ({ mount->second, (ino_t) info.stx_ino });
    }
    if (! S_ISDIR (info.stx_mode))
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

std::string lookBounded (const std::function<std::string()>& look, const std::string& shownPath)
{
    const auto started = steadyMilliseconds();
    const auto deadline = started + inUseLimitSeconds * 1000;
    const auto late = "could not check whether " + shownPath + " is in use within "
                    + std::to_string (inUseLimitSeconds) + " seconds";

    int channel[2];
    if (::pipe2 (channel, O_CLOEXEC) != 0)
        throw Refusal ("could not check whether " + shownPath + " is in use: " + std::strerror (errno));
    const auto child = ::fork();
    if (child < 0)
    {
        const auto error = errno;
        ::close (channel[0]);
        ::close (channel[1]);
        throw Refusal ("could not check whether " + shownPath + " is in use: " + std::strerror (error));
    }
    if (child == 0)
    {
        ::close (channel[0]);
        // The first byte says whether the rest is the lines found or why the look failed.
        std::string text;
        try
        {
            text = "+" + look();
        }
        catch (const std::exception& failure)
        {
            text = std::string ("-") + failure.what();
        }
        for (size_t done = 0; done < text.size();)
        {
            const auto put = ::write (channel[1], text.data() + done, text.size() - done);
            if (put < 0 && errno != EINTR)
                ::_exit (1);
            done += put > 0 ? (size_t) put : 0;
        }
        ::_exit (0);
    }
    ::close (channel[1]);

    std::string text;
    bool ended = false;
    for (char buffer[4096];;)
    {
        const auto left = deadline - steadyMilliseconds();
        pollfd waiting { channel[0], POLLIN, 0 };
        if (left <= 0 || ::poll (&waiting, 1, (int) left) == 0)
            break;
        const auto got = ::read (channel[0], buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ended = got == 0;
            break;
        }
        text.append (buffer, (size_t) got);
    }
    ::close (channel[0]);

    // The child has closed its end when it ends; a child held in the kernel is left behind.
    int status = 0;
    bool reaped = false;
    while (ended && ! reaped && steadyMilliseconds() < deadline)
    {
        reaped = ::waitpid (child, &status, WNOHANG) == child;
        if (! reaped)
            ::usleep (1000);
    }
    if (! reaped)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, WNOHANG);
        throw Refusal (late);
    }
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0 || text.empty())
        throw Refusal ("could not check whether " + shownPath + " is in use");
    if (text.front() == '-')
        throw Refusal (text.substr (1));
    return text.substr (1);
}
}
