/*
 * Gives the privileged helpers their start-up and their file operations. Paths are walked one
 * component at a time through directory descriptors opened without following links. Staged trees
 * are copied under per-run limits, and each copied entry is described so checkCopy can later
 * confirm the copy is unchanged. Private temporary folders are made, claimed with flock and
 * tracked so they can be removed even from the watcher thread, and entries are swapped into place
 * by rename. runHelper runs first: it resets signals, limits, scheduling and environment, fixes
 * the requesting user, sweeps leftovers, and turns any Refusal into a "Refused:" line on standard
 * output.
 */
#include "PrivilegedFiles.h"
#include "HelperStart.h"
#include "Destinations.h"
#include "platform/SystemRoot.h"
#include "backend/reading/Json.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <optional>
#include <pwd.h>
#include <random>
#include <set>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zudivadad::privileged
{
namespace
{
    // Every refusal ends as a Refusal exception, which runHelper catches and reports.
    [[noreturn]] void refuse (const std::string& text)
    {
        throw Refusal (text);
    }

    // strerror reads errno when the message is built, so this must run before any other call can
    // change errno.
    [[noreturn]] void refuseWithError (const std::string& text)
    {
        refuse (text + ": " + std::strerror (errno));
    }

    // Closes its descriptor when it goes out of scope. Copying is deleted, so two objects never
    // close the same descriptor.
    struct FileDescriptor
    {
        explicit FileDescriptor (int f) : fd (f) {}
        ~FileDescriptor() { if (fd >= 0) ::close (fd); }
        FileDescriptor (const FileDescriptor&) = delete;
        FileDescriptor& operator= (const FileDescriptor&) = delete;
        int fd;
    };

    /** A link target that stays inside the tree: relative, any ".." only at its start, and
        ending strictly below the tree's top. `depth` is how deep the link's folder lies. */
    bool isInternalLink (const std::string& target, size_t depth)
    {
        // An empty or absolute target never counts as internal.
        if (target.empty() || target.front() == '/')
            return false;

        // level is how deep the resolved path lies below the tree's top. It starts at the link's
        // folder depth, each ".." goes up one and each name goes down one. With depth 1, "../x"
        // goes 1, 0, 1 and is accepted, while "../../x" reaches -1 and is refused.
        auto level = (long) depth;
        bool inNames = false;
        size_t start = 0;
        while (start <= target.size())
        {
            auto end = target.find ('/', start);
            if (end == std::string::npos)
                end = target.size();
            const auto part = target.substr (start, end - start);
            start = end + 1;

            // Empty parts come from doubled or trailing slashes and are skipped.
            if (part.empty())
                continue;
            if (part == "..")
            {
                // A ".." after any name is refused, so a target cannot go down and then climb back
                // out somewhere else.
                if (inNames)
                    return false;
                if (--level < 0)
                    return false;
            }
            else if (part == ".")
            {
                // Any "." component refuses the whole link.
                return false;
            }
            else
            {
                inNames = true;
                ++level;
            }
        }
        // The target must name something and end at least one level below the top. For example,
        // "../" from depth 1 and any path that resolves to the top itself are refused.
        return inNames && level > 0;
    }

    /** Root may write into the blocks a volume keeps for it, and what it writes counts
        against no user's quota: `bytes` more, in whole blocks, must leave the space free for
        users (not root's) above CopyLimits::spareSpace. The same goes for the volume's
        inodes: `entries` more must leave the same share of them free, or no user could make
        a file on a volume with room to spare. */
    void ensureRoom (int fd, std::uint64_t bytes, const std::string& shownPath, std::uint64_t entries = 0)
    {
        struct statvfs volume {};
        if (::fstatvfs (fd, &volume) != 0)
            refuseWithError ("cannot read the free space for " + shownPath);

        // Sizes are in fragment units. A zero f_frsize is treated as 1 so nothing divides by zero.
        const auto block = std::max<std::uint64_t> (volume.f_frsize, 1);
        // Rounded up to whole blocks and at least one block. With 4096-byte blocks, 1 byte needs
        // 4096 and 5000 bytes need 8192.
        const auto needed = std::max<std::uint64_t> ((bytes + block - 1) / block, 1) * block;
        // f_bavail counts only blocks free to users who are not root, so root's reserve is never
        // counted as room.
        const auto available = (std::uint64_t) volume.f_bavail * block;
        const auto volumeBytes = (std::uint64_t) volume.f_blocks * block;
        const auto spare = CopyLimits::spareSpace (volumeBytes);
        if (available < needed + spare)
            refuse ("not enough free space on the destination volume for " + shownPath);

        // A volume that counts no inodes (f_files 0) makes them as it needs them.
        const auto inodes = (std::uint64_t) volume.f_files;
        if (entries == 0 || inodes == 0 || volumeBytes == 0)
            return;
        // The inode reserve is the same fraction of the inodes as spare is of the bytes. If spare
        // were 5% of the volume, 5% of its inodes would also have to stay free. long double keeps
        // the product inodes × spare from overflowing 64 bits.
        const auto spareInodes = (std::uint64_t) ((long double) inodes * (long double) spare / (long double) volumeBytes);
        if ((std::uint64_t) volume.f_favail < entries + spareInodes)
            refuse ("not enough free inodes on the destination volume for " + shownPath);
    }

    /** Copies the bytes from `offset` up to `end` of `from` to the same place in `to`. */
    void copyRange (int from, int to, std::uint64_t offset, std::uint64_t end, std::vector<char>& buffer,
                    const std::string& shownPath)
    {
        while (offset < end)
        {
            // Each chunk counts as progress for StagingWatch, so a long copy that keeps moving is
            // not ended.
            StagingWatch::progress();
            // pread reads at an explicit offset, at most one buffer or what is left of the range.
            const auto got = ::pread (from, buffer.data(), (size_t) std::min<std::uint64_t> (buffer.size(), end - offset), (off_t) offset);
            // End of file before the range ends means the file shrank after its size was taken.
            if (got == 0)
                refuse ("file changed while it was read: " + shownPath);
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                refuseWithError ("cannot read " + shownPath);
            }
            // Room is checked for each chunk before it is written, so the spare share of the
            // volume stays free as the copy grows.
            ensureRoom (to, (std::uint64_t) got, shownPath);
            // pwrite may write less than asked. The loop goes on from where it stopped, at the
            // matching offset.
            for (ssize_t done = 0; done < got;)
            {
                const auto put = ::pwrite (to, buffer.data() + done, (size_t) (got - done), (off_t) offset + done);
                if (put < 0)
                {
                    if (errno == EINTR)
                        continue;
                    refuseWithError ("cannot write " + shownPath);
                }
                done += put;
            }
            offset += (std::uint64_t) got;
        }
    }

    /** Copies exactly `size` bytes, holes kept as holes: only the ranges that hold data are
        read and written, so a sparse file takes no more room than it took staged. A file that
        shrinks while it is read is refused, and what it grows by is not read. Where a file
        system says the next data lies before the offset asked for (the user's own may say
        anything), the rest is copied plainly, holes read as zeros, so the copy always ends. */
    void copyFileContents (int from, int to, std::uint64_t size, const std::string& shownPath)
    {
        // A 256 KiB buffer reused for every data range of the file.
        std::vector<char> buffer (1 << 18);
        for (std::uint64_t offset = 0; offset < size;)
        {
            // SEEK_DATA gives the next offset holding data at or after offset. SEEK_HOLE then
            // gives where that data run ends.
            const auto data = ::lseek (from, (off_t) offset, SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break;  // a hole up to the end
            // When SEEK_DATA failed for a reason other than ENXIO, data is negative and is carried
            // into hole, so the next check refuses with that errno.
            const auto hole = data < 0 ? data : ::lseek (from, data, SEEK_HOLE);
            if (hole < 0)
                refuseWithError ("cannot read " + shownPath);
            // A hole that does not lie after the data's start means the file's layout changed
            // between the two seeks.
            if (hole <= data)
                refuse ("file changed while it was read: " + shownPath);
            if ((std::uint64_t) data < offset)
            {
                copyRange (from, to, offset, size, buffer, shownPath);
                break;
            }

            // A data run that reaches past the size taken at the start is cut at that size.
            const auto end = std::min ((std::uint64_t) hole, size);
            copyRange (from, to, (std::uint64_t) data, end, buffer, shownPath);
            offset = end;
        }

        // Setting the length adds back any trailing hole that was skipped. For example, a 1 MiB
        // file whose last 512 KiB is a hole ends at the full 1 MiB.
        if (::ftruncate (to, (off_t) size) != 0)
            refuseWithError ("cannot write " + shownPath);
        struct stat after {};
        // A size now below the one copied means the file shrank while it was read.
        if (::fstat (from, &after) != 0 || (std::uint64_t) after.st_size < size)
            refuse ("file changed while it was read: " + shownPath);
    }

    /** A staged entry must be the owner's, and what was opened must be what was looked at.
        Returns what was opened. */
    struct stat checkStaged (const struct stat& named, int openedFd, unsigned owner, const std::string& shownPath)
    {
        // The owner is checked on what was looked at and again on what was opened, since the name
        // may lead to a different entry by the time it is opened.
        if (named.st_uid != owner)
            refuse ("not the requesting user's own: " + shownPath);

        struct stat opened {};
        // Device, inode and file type must all match, so an entry swapped in after the look is
        // refused.
        if (::fstat (openedFd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino
            || (opened.st_mode & S_IFMT) != (named.st_mode & S_IFMT))
            refuse ("changed while it was read: " + shownPath);
        if (opened.st_uid != owner)
            refuse ("not the requesting user's own: " + shownPath);
        return opened;
    }

    /** One entry of a copy as CopiedTree keeps it, read from the copy itself. */
    std::string describe (const Folder& parent, const std::string& name, const std::string& shownPath)
    {
        struct stat info {};
        if (::fstatat (parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            refuseWithError ("cannot read the copy of " + shownPath);

        // A description is "folder", "link <target>" or "file <size> <hash> x|-". Two trees
        // compare equal only when every path's description matches.
        if (S_ISDIR (info.st_mode))
            return "folder";
        if (S_ISLNK (info.st_mode))
        {
            // A link's st_size is its target's length. The two extra bytes let a target that grew
            // since the stat show as a length that fills the buffer, which is refused.
            std::vector<char> text ((size_t) info.st_size + 2);
            const auto length = ::readlinkat (parent.fd(), name.c_str(), text.data(), text.size());
            if (length < 0 || (size_t) length >= text.size())
                refuseWithError ("cannot read the copy of " + shownPath);
            return "link " + std::string (text.data(), (size_t) length);
        }
        if (! S_ISREG (info.st_mode))
            refuse ("the copy of " + shownPath + " is not a regular file");

        // O_NOFOLLOW and O_NONBLOCK keep an entry swapped in after the fstatat from being followed
        // through a link or from blocking the open.
        const FileDescriptor in (::openat (parent.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (in.fd < 0)
            refuseWithError ("cannot read the copy of " + shownPath);
        // FNV-1a over the bytes: it tells a changed copy from the one made, not a forgery.
        std::uint64_t hash = 0xcbf29ce484222325ull, size = 0;
        std::vector<unsigned char> buffer (1 << 18);
        for (;;)
        {
            const auto got = ::read (in.fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                refuseWithError ("cannot read the copy of " + shownPath);
            if (got == 0)
                break;
            for (ssize_t i = 0; i < got; ++i)
                hash = (hash ^ buffer[(size_t) i]) * 0x100000001b3ull;
            size += (std::uint64_t) got;
        }
        // Only whether any execute bit is set is recorded. That matches the 0755 or 0644 modes
        // Copy gives files.
        return "file " + std::to_string (size) + " " + std::to_string (hash) + " " + ((info.st_mode & 0111) != 0 ? "x" : "-");
    }

    // Copies one staged tree entry by entry. Each entry is charged to budget and recorded in made
    // under its path relative to the top, with the top entry under the empty path.
    struct Copy
    {
        unsigned owner;
        CopyBudget& budget;
        CopiedTree made;

        void entry (const Folder& source, const std::string& name, const Folder& target,
                    const std::string& targetName, size_t depth, const std::string& path, const std::string& shownPath)
        {
            StagingWatch::progress();
            // depth counts folders below the entry copyTree started at, and the top entry is depth
            // 0.
            if (depth > CopyLimits::depth)
                refuse ("nested more than " + std::to_string (CopyLimits::depth) + " folders deep: " + shownPath);
            // The budget belongs to the caller, so its counts carry over to every copyTree call
            // given the same budget.
            if (++budget.entries > CopyLimits::entries)
                refuse ("more than " + std::to_string (CopyLimits::entries) + " entries to copy");
            // Each entry needs one inode on the target volume, checked before it is made.
            ensureRoom (target.fd(), 0, shownPath, 1);

            struct stat info {};
            if (::fstatat (source.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                refuseWithError ("cannot read " + shownPath);

            // The dispatch follows the entry as seen without following links. Devices, sockets and
            // FIFOs are refused.
            if (S_ISLNK (info.st_mode))
                link (source, name, info, target, targetName, depth, shownPath);
            else if (S_ISDIR (info.st_mode))
                folder (source, name, info, target, targetName, depth, path, shownPath);
            else if (S_ISREG (info.st_mode))
                file (source, name, info, target, targetName, shownPath);
            else
                refuse ("not a regular file: " + shownPath);
            // The description is read back from the copy, not the source, so checkCopy later
            // compares against what was written.
            made[path] = describe (target, targetName, shownPath);
        }

        void link (const Folder& source, const std::string& name, const struct stat& info, const Folder& target,
                   const std::string& targetName, size_t depth, const std::string& shownPath)
        {
            // The link itself is opened, so its owner and its text come from the same entry.
            const FileDescriptor opened (::openat (source.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (opened.fd < 0)
                refuseWithError ("cannot read the link " + shownPath);
            // Confirms the opened link is the entry that was looked at and belongs to owner.
            checkStaged (info, opened.fd, owner, shownPath);

            std::vector<char> text ((size_t) info.st_size + 2);
            const auto length = ::readlinkat (opened.fd, "", text.data(), text.size());
            if (length < 0 || (size_t) length >= text.size())
                refuseWithError ("cannot read the link " + shownPath);
            const std::string linkTarget (text.data(), (size_t) length);

            // A link at depth 0 would be the top entry itself and is refused. Otherwise its folder
            // lies depth − 1 below the top: a link at depth 2 inside "Bundle/Contents" may point
            // to "../Resources/x" but not to "../../x".
            if (depth == 0 || ! isInternalLink (linkTarget, depth - 1))
                refuse ("link leads out of its bundle: " + shownPath + " -> " + shown (linkTarget));
            if (::symlinkat (linkTarget.c_str(), target.fd(), targetName.c_str()) != 0)
                refuseWithError ("cannot create " + shownPath);
        }

        void folder (const Folder& source, const std::string& name, const struct stat& info, const Folder& target,
                     const std::string& targetName, size_t depth, const std::string& path, const std::string& shownPath)
        {
            // openChild fails on links and non-folders, so a failure here means the entry changed
            // since it was looked at.
            const auto child = source.openChild (name);
            if (! child.isOpen())
                refuse ("folder changed while it was read: " + shownPath);
            checkStaged (info, child.fd(), owner, shownPath);

            // mkdirat fails on an existing name, so a copy never merges into a folder already
            // there.
            if (::mkdirat (target.fd(), targetName.c_str(), 0755) != 0)
                refuseWithError ("cannot create " + shownPath);
            const auto childTarget = target.openChild (targetName);
            if (! childTarget.isOpen())
                refuseWithError ("cannot open " + shownPath);

            const auto names = namesIn (child);
            if (! names)
                refuseWithError ("cannot list " + shownPath);

            // path keeps the raw bytes of each name, while shown(n) escapes them only for
            // messages.
            for (auto& n : *names)
                entry (child, n, childTarget, n, depth + 1, path + "/" + n, shownPath + "/" + shown (n));
        }

        void file (const Folder& source, const std::string& name, const struct stat& info, const Folder& target,
                   const std::string& targetName, const std::string& shownPath)
        {
            // A link count other than one is refused both on the look and on the opened file.
            if (info.st_nlink != 1)
                refuse ("hard-linked file: " + shownPath);

            const FileDescriptor in (::openat (source.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            if (in.fd < 0)
                refuseWithError ("cannot open " + shownPath);
            const auto opened = checkStaged (info, in.fd, owner, shownPath);
            if (opened.st_nlink != 1)
                refuse ("hard-linked file: " + shownPath);

            // Charged by the size the file claims, before a byte is read: a sparse file counts
            // in full, as whatever copies it on may fill in its holes.
            const auto size = (std::uint64_t) opened.st_size;
            // Written as a subtraction so the running total cannot overflow, and min keeps the
            // subtraction from wrapping. If the limit were 100 MiB with 90 MiB already charged,
            // any file over 10 MiB would be refused.
            if (size > CopyLimits::bytes - std::min (budget.bytes, CopyLimits::bytes))
                refuse ("more than " + std::to_string (CopyLimits::bytes >> 20) + " MiB to copy, at " + shownPath);
            budget.bytes += size;

            // Only executability carries over. The copy is owned by this process, with 0755 or
            // 0644 before the umask.
            const mode_t mode = (opened.st_mode & 0111) != 0 ? 0755 : 0644;
            // O_EXCL refuses any existing name, so nothing already at targetName is written into.
            const FileDescriptor out (::openat (target.fd(), targetName.c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (out.fd < 0)
                refuseWithError ("cannot create " + shownPath);

            copyFileContents (in.fd, out.fd, size, shownPath);
        }
    };
}

void refuseOnShortage (const std::string& what)
{
    // errno is read once and kept, because building the message may change it.
    const auto error = errno;
    // Only a shortage of descriptors or memory refuses here. Any other error returns, so the
    // caller can give its own message.
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
        refuse ("cannot open " + shown (what) + ": " + std::strerror (error));
}

std::optional<std::vector<std::string>> namesIn (const Folder& folder)
{
    // fdopendir takes over the descriptor it gets and closedir closes it. A duplicate is used so
    // the Folder keeps its own.
    const int copy = ::dup (folder.fd());
    auto* listing = copy >= 0 ? ::fdopendir (copy) : nullptr;
    if (listing == nullptr)
    {
        if (copy >= 0)
            ::close (copy);
        return std::nullopt;
    }

    std::vector<std::string> names;
    while (auto* entry = ::readdir (listing))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    ::closedir (listing);
    return names;
}

std::string shown (const std::string& text)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text.data());
    // Bytes above 0x7f are kept only when the whole text is valid UTF-8. Otherwise each one is
    // escaped, so a lone 0xff shows as "\xff".
    const bool wellFormed = records::isWellFormedUtf8 (bytes, text.size());

    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = bytes[i];
        // Control characters and DEL are always escaped, so a newline shows as "\x0a" and one
        // message stays on one line.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && ! wellFormed))
        {
            // Four characters of "\xNN" plus the terminating zero.
            char escaped[5];
            std::snprintf (escaped, sizeof (escaped), "\\x%02x", c);
            out += escaped;
        }
        else
        {
            out += (char) c;
        }
    }
    return out;
}

// A moved-from Folder holds -1, so only one destructor closes the descriptor.
Folder::Folder (Folder&& other) noexcept : descriptor (other.descriptor) { other.descriptor = -1; }

Folder& Folder::operator= (Folder&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

Folder::~Folder()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

Folder Folder::openTrusted (const juce::String& path)
{
    // O_NOFOLLOW refuses only a link as the last component. Earlier components of path are
    // resolved as usual.
    return Folder (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Folder Folder::openChild (const std::string& name) const
{
    // Opened relative to this folder's descriptor, so renaming an ancestor cannot redirect the
    // step. A link or a non-folder fails to open.
    return Folder (::openat (descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> componentsBelow (const juce::String& root, const juce::String& path)
{
    // root works with or without a trailing slash. Both "/a" and "/a/" require path to begin with
    // "/a/", so "/ab" is not inside "/a".
    const auto prefix = root.endsWithChar ('/') ? root : root + "/";
    if (! path.startsWith (prefix))
        refuse (shown (path.toStdString()) + " is not inside " + shown (root.toStdString()));

    std::vector<std::string> components;
    // Empty tokens are kept, so "a//b" and a trailing "/" are refused like "." and "..".
    for (auto& part : juce::StringArray::fromTokens (path.substring (prefix.length()), "/", {}))
    {
        if (part.isEmpty() || part == "." || part == "..")
            refuse (shown (path.toStdString()) + " is not a plain path inside " + shown (root.toStdString()));
        components.push_back (part.toStdString());
    }
    // A path that names root itself leaves no components and is refused.
    if (components.empty())
        refuse (shown (path.toStdString()) + " is not inside " + shown (root.toStdString()));
    return components;
}

namespace
{
    Folder walkFrom (const Folder& from, const std::vector<std::string>& components, bool missingIsRefused,
                     std::optional<unsigned> owner)
    {
        // The walk starts from a duplicate, so stepping current forward closes only descriptors
        // this walk opened.
        Folder current = Folder (::dup (from.fd()));
        for (auto& name : components)
        {
            StagingWatch::progress();
            // The assignment closes the previous folder, so each step holds one descriptor.
            current = current.openChild (name);
            if (! current.isOpen())
            {
                // A missing component gives a closed Folder only to walkIfPresent. walk and
                // walkOwned refuse it.
                if (errno == ENOENT && ! missingIsRefused)
                    return {};
                refuseOnShortage (name);
                refuse ("not a folder (or a link): " + shown (name));
            }

            struct stat info {};
            // With an owner, every folder along the way must belong to that user, not only the
            // last.
            if (owner && (::fstat (current.fd(), &info) != 0 || info.st_uid != *owner))
                refuse ("not the requesting user's own: " + shown (name));
        }
        return current;
    }
}

Folder walk (const Folder& from, const std::vector<std::string>& components)
{
    return walkFrom (from, components, true, std::nullopt);
}

Folder walkOwned (const Folder& from, const std::vector<std::string>& components, unsigned owner)
{
    return walkFrom (from, components, true, owner);
}

Folder walkIfPresent (const Folder& from, const std::vector<std::string>& components)
{
    return walkFrom (from, components, false, std::nullopt);
}

// True for one plain path component: not empty, not "." or "..", and with neither kind of slash.
bool isSingleName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

CopiedTree copyTree (const Folder& source, const std::string& name, unsigned owner,
                     const Folder& target, const std::string& targetName, CopyBudget& budget)
{
    // The top entry is recorded under the empty path and its children under "/name", the same keys
    // listCopy uses.
    Copy copy { owner, budget, {} };
    copy.entry (source, name, target, targetName, 0, {}, shown (name));
    return std::move (copy.made);
}

namespace
{
    void listCopy (const Folder& parent, const std::string& name, const std::string& path, const std::string& shownPath,
                   size_t depth, CopiedTree& found)
    {
        // The copy's own limits bound the listing, so a copy that grew since it was made is
        // refused rather than walked without end.
        if (depth > CopyLimits::depth || found.size() > CopyLimits::entries)
            refuse ("the copy of " + shownPath + " changed after it was made");
        const auto description = describe (parent, name, shownPath);
        found[path] = description;
        // Only folders are descended into. A link's description already holds its target.
        if (description != "folder")
            return;

        const auto folder = parent.openChild (name);
        const auto names = folder.isOpen() ? namesIn (folder) : std::nullopt;
        if (! names)
            refuseWithError ("cannot read the copy of " + shownPath);
        for (auto& n : *names)
            listCopy (folder, n, path + "/" + n, shownPath + "/" + shown (n), depth + 1, found);
    }
}

void checkCopy (const Folder& folder, const std::string& name, const CopiedTree& made)
{
    CopiedTree found;
    listCopy (folder, name, {}, shown (name), 0, found);
    // The maps compare entry for entry. An added, removed, renamed or altered entry in the copy
    // makes them differ.
    if (found != made)
        refuse ("the copy of " + shown (name) + " changed after it was made");
}

namespace
{
    // Every PrivateFolder alive in the process, so removeAll can reach them all from the watcher
    // thread.
    std::mutex privateFoldersLock;
    std::set<PrivateFolder*> livePrivateFolders;

    // Steady-clock milliseconds of the latest progress(). It is atomic because copying threads
    // write it while the watcher reads it.
    std::atomic<std::int64_t> lastStagingProgress { 0 };
}

// The parent descriptor is duplicated, so the folder can still be removed after the caller's
// Folder is gone.
PrivateFolder::PrivateFolder (const Folder& where, const std::string& forName)
    : parent (::dup (where.fd()))
{
    // Until it is claimed, the new folder looks like a leftover to another run cleaning up
    // this folder, which may take it, and may be done with it before the claim: the claim
    // counts only on the folder still there under its name. That run looks once, so a second
    // name stays.
    for (int attempt = 0;; ++attempt)
    {
        // A fresh random name on every attempt.
        name = temporaryName (forName, incomingKind);
        // The folder is made with mode 0700, so only its owner may enter it.
        if (! parent.isOpen() || ::mkdirat (parent.fd(), name.c_str(), 0700) != 0)
            refuseWithError ("cannot create a private folder for " + shown (forName));
        inside = parent.openChild (name);
        // ENOENT means another run removed the new folder between mkdirat and the open. The loop
        // then tries a new name.
        if (! inside.isOpen() && errno != ENOENT)
            refuseWithError ("cannot open the private folder for " + shown (forName));

        struct stat opened {}, named {};
        // The folder is kept only when the claim succeeded and the name still leads to the very
        // folder that was opened and claimed.
        if (inside.isOpen() && claim (inside) && ::fstat (inside.fd(), &opened) == 0
            && ::fstatat (parent.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        {
            const std::lock_guard<std::mutex> held (privateFoldersLock);
            livePrivateFolders.insert (this);
            return;
        }
        // At most two attempts.
        if (attempt > 0)
            refuse ("another run took the private folder for " + shown (forName));
    }
}

PrivateFolder::~PrivateFolder()
{
    // Taken out of the set under the lock before teardown, so removeAll never reaches an object
    // being destroyed.
    const std::lock_guard<std::mutex> held (privateFoldersLock);
    livePrivateFolders.erase (this);
    // Closing the descriptor releases the claim before the tree is removed.
    inside = {};
    removeTree (parent, name);
}

void PrivateFolder::removeAll()
{
    const std::lock_guard<std::mutex> held (privateFoldersLock);
    // Runs from giveUp on the watcher thread, possibly while the owning thread is stuck. It
    // removes the folders but leaves the objects, whose destructors later find the names gone.
    for (auto* folder : livePrivateFolders)
        removeTree (folder->parent, folder->name);
}

StagingWatch::StagingWatch (std::string result) : refusedResult (std::move (result))
{
    // Construction counts as progress, so the first limit runs from here.
    progress();
    watcher = std::thread ([this]
    {
        constexpr std::int64_t limit = childLimitSeconds * 1000;
        std::unique_lock<std::mutex> held (lock);
        while (! finished)
        {
            // idle is the time since the latest progress() from any thread of the process.
            const auto idle = steadyMilliseconds() - lastStagingProgress.load();
            // giveUp ends the process and never returns.
            if (idle >= limit)
                giveUp();
            // Waits out the rest of the limit or until the destructor wakes it. If the limit were
            // 60 s with 20 s idle, it would wait 40 s and then check again.
            finishing.wait_for (held, std::chrono::milliseconds (limit - idle));
        }
    });
}

StagingWatch::~StagingWatch()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        // Set under the lock, so the watcher cannot miss the wake-up between its check of finished
        // and its wait.
        finished = true;
    }
    finishing.notify_one();
    // The thread has to end before its members are destroyed.
    watcher.join();
}

void StagingWatch::progress()
{
    lastStagingProgress = steadyMilliseconds();
}

void StagingWatch::giveUp() const
{
    // The private copies are removed before the refusal is written and the process ends.
    PrivateFolder::removeAll();
    const auto text = "Refused: a read of the staging folder did not return within " + std::to_string (childLimitSeconds)
                    + " seconds\n" + refusedResult + "\n";
    // write may be partial or interrupted. Any other error stops the writing.
    for (size_t done = 0; done < text.size();)
    {
        const auto put = ::write (STDOUT_FILENO, text.data() + done, text.size() - done);
        if (put < 0 && errno != EINTR)
            break;
        done += put > 0 ? (size_t) put : 0;
    }
    // The stuck thread keeps the process, and with it every descriptor, until its read ends:
    // the caller's end of the output must not wait for that.
    for (int fd = 0; fd <= 2; ++fd)
        ::close (fd);
    ::_exit (1);
}

bool isProgram (const Folder& folder, const std::string& name)
{
    struct stat info {};
    // A regular file, not followed through a link, with any execute bit set.
    return folder.isOpen() && ::fstatat (folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG (info.st_mode) && (info.st_mode & 0111) != 0;
}

bool removeTree (const Folder& parent, const std::string& name)
{
    struct stat info {};
    // A name already gone counts as removed. Any other failure to look at it gives false.
    if (::fstatat (parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    // A folder is emptied through a descriptor opened without following links and then removed. A
    // link is unlinked itself, never its target.
    if (S_ISDIR (info.st_mode))
    {
        const auto child = parent.openChild (name);
        if (child.isOpen())
            removeContents (child);
        ::unlinkat (parent.fd(), name.c_str(), AT_REMOVEDIR);
    }
    else
    {
        ::unlinkat (parent.fd(), name.c_str(), 0);
    }
    // Success is judged by the name being gone, so an inner entry that could not be removed shows
    // up here as false.
    return ! exists (parent, name);
}

void removeContents (const Folder& folder)
{
    if (const auto names = namesIn (folder))
        for (auto& name : *names)
            removeTree (folder, name);
}

bool exists (const Folder& parent, const std::string& name)
{
    struct stat info {};
    return ::fstatat (parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool swapIntoPlace (const Folder& from, const std::string& fromName, const Folder& to, const std::string& toName)
{
    const auto shownName = shown (toName);
    // Another run may place or remove the same name between the look and the move: the move
    // is tried once more the other way, as a run started a moment later would have made it.
    for (int attempt = 0;; ++attempt)
    {
        // RENAME_EXCHANGE swaps atomically when something is there. RENAME_NOREPLACE fails rather
        // than overwrite when nothing was there.
        const bool replacing = exists (to, toName);
        const auto flag = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2 (from.fd(), fromName.c_str(), to.fd(), toName.c_str(), flag) == 0)
            return replacing;
        // ENOENT on an exchange means the destination vanished, and EEXIST on noreplace means one
        // appeared. Either way the look and the move are repeated once.
        if (attempt == 0 && errno == (replacing ? ENOENT : EEXIST))
            continue;
        // EINVAL means the file system lacks the flag. Any other error is refused.
        if (errno != EINVAL)
            refuseWithError ("cannot move " + shownName + " into place");
        if (! replacing)
        {
            // With nothing there and no flag support, a plain rename moves the entry in.
            if (::renameat (from.fd(), fromName.c_str(), to.fd(), toName.c_str()) != 0)
                refuseWithError ("cannot move " + shownName + " into place");
            return false;
        }
        break;
    }

    // A file system without an atomic exchange: the old entry steps aside first.
    const auto aside = "." + toName + ".old-" + randomSuffix();
    // Without an exchange, the old entry moves to a hidden ".<name>.old-<suffix>", the new one
    // moves in, and the old one then moves to fromName, matching what an exchange leaves.
    if (::renameat (to.fd(), toName.c_str(), to.fd(), aside.c_str()) != 0)
        refuseWithError ("cannot move the old " + shownName + " aside");
    if (::renameat (from.fd(), fromName.c_str(), to.fd(), toName.c_str()) != 0)
    {
        const auto error = errno;
        ::renameat (to.fd(), aside.c_str(), to.fd(), toName.c_str());
        // errno is put back, so the message reports the failed move rather than the restore.
        errno = error;
        refuseWithError ("cannot move " + shownName + " into place");
    }
    // If the old entry cannot take fromName's place, it is removed instead.
    if (::renameat (to.fd(), aside.c_str(), from.fd(), fromName.c_str()) != 0)
        removeTree (to, aside);
    return true;
}

bool becomeUser (unsigned user)
{
    const auto* account = ::getpwuid ((uid_t) user);
    // Groups come first, then the gid, then the uid, since after setuid the process can no longer
    // change its groups. For any user but root, the final setuid(0) must fail, which shows root
    // cannot be taken back.
    return account != nullptr && ::initgroups (account->pw_name, account->pw_gid) == 0
        && ::setgid (account->pw_gid) == 0 && ::setuid ((uid_t) user) == 0
        && (user == 0 || ::setuid (0) != 0);
}

bool runAsUser (unsigned user, const std::function<void()>& work)
{
    // Root's work runs in this process. Any other user's runs in a forked child that becomes that
    // user.
    if (user == 0)
    {
        work();
        return true;
    }

    // The clock is read before the fork, so the child's time limit includes its start.
    const auto started = steadyMilliseconds();
    const auto child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // _exit leaves the child without running the parent's atexit handlers or static
        // destructors.
        if (! becomeUser (user))
            ::_exit (1);
        work();
        ::_exit (0);
    }

    const auto status = waitForChild (child, started, "a process of user " + std::to_string (user));
    // True only for a normal exit with status 0. A failed drop of privileges exits 1, and a killed
    // child is false.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

std::int64_t steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

int waitForChild (pid_t child, std::int64_t started, const std::string& what)
{
    // Polled: a stopped child never ends a blocking wait, and no signal may cut this one short.
    const auto deadline = started + childLimitSeconds * 1000;
    // Returns the status once the child is reaped, or -1 for a wait error other than EINTR.
    for (int status = 0;;)
    {
        const auto got = ::waitpid (child, &status, WNOHANG);
        if (got == child || (got < 0 && errno != EINTR))
            return got == child ? status : -1;
        if (steadyMilliseconds() >= deadline)
            break;
        ::usleep (5000);
    }

    ::kill (child, SIGKILL);
    // A killed child ends at once unless the kernel holds it; it is not waited for beyond that.
    for (int i = 0, status = 0; i < 200 && ::waitpid (child, &status, WNOHANG) == 0; ++i)
        ::usleep (5000);
    // Past the deadline the child is killed and the wait still refuses, whether or not it was
    // reaped.
    refuse (what + " did not end within " + std::to_string (childLimitSeconds) + " seconds, and was ended");
}

Folder openBelowRoot (const juce::File& root, const juce::File& path, bool create,
                      std::vector<juce::File>* created)
{
    // The root is opened by path. Everything below it is reached only through openChild.
    auto current = Folder::openTrusted (root.getFullPathName());
    if (! current.isOpen())
        refuseWithError ("cannot open the system root " + shown (root.getFullPathName().toStdString()));

    // The root itself needs no walk.
    if (path == root)
        return current;

    auto folder = root;
    // componentsBelow refuses a path outside root, or one with empty, "." or ".." parts, before
    // anything is created.
    for (auto& name : componentsBelow (root.getFullPathName(), path.getFullPathName()))
    {
        folder = folder.getChildFile (name);
        auto next = current.openChild (name);
        if (! next.isOpen() && errno == ENOENT)
        {
            if (! create)
                return {};
            // Another helper, run for another user at the same moment, may have made it first.
            const auto made = ::mkdirat (current.fd(), name.c_str(), 0755) == 0;
            // EEXIST counts as made by someone else. Only folders this call made go into created.
            if (! made && errno != EEXIST)
                refuseWithError ("cannot create " + shown (folder.getFullPathName().toStdString()));
            if (made && created != nullptr)
                created->push_back (folder);
            next = current.openChild (name);
        }
        if (! next.isOpen())
        {
            refuseOnShortage (folder.getFullPathName().toStdString());
            refuse ("destination folder is a link or not a folder: " + shown (folder.getFullPathName().toStdString()));
        }
        current = std::move (next);
    }
    return current;
}

Folder openUserStagingRoot (const juce::File& root)
{
    // A default File means the user has no home folder to stage in.
    if (root == juce::File())
        refuse ("user " + std::to_string (requestingUser()) + " has no home folder for staging");

    auto folder = Folder::openTrusted (root.getFullPathName());
    if (! folder.isOpen())
        refuse ("no staging folder at " + shown (root.getFullPathName().toStdString()));

    struct stat info {};
    // The folder must belong to the requesting user and must not be writable by group or others
    // (mode & 022).
    if (::fstat (folder.fd(), &info) != 0 || info.st_uid != requestingUser() || (info.st_mode & 022) != 0)
        refuse ("the staging folder is not the requesting user's own: " + shown (root.getFullPathName().toStdString()));
    return folder;
}

namespace
{
    constexpr const char* systemRootVariable = "VEXLEY_KELM_SYSTEM_ROOT";
    constexpr const char* callerVariable = "PKEXEC_UID";

    void resetLimits()
    {
        constexpr auto unlimited = RLIM_INFINITY;
        // Stack 8 MiB, 1024 descriptors and no core files. Everything else is unlimited, whatever
        // the caller had set.
        const struct { int resource; rlim_t value; } limits[] = {
            { RLIMIT_STACK, 8 << 20 }, { RLIMIT_NOFILE, 1024 }, { RLIMIT_FSIZE, unlimited },
            { RLIMIT_CPU, unlimited }, { RLIMIT_AS, unlimited }, { RLIMIT_DATA, unlimited },
            { RLIMIT_CORE, 0 }, { RLIMIT_RTTIME, unlimited },
        };
        for (auto& limit : limits)
        {
            struct rlimit current {};
            if (::getrlimit (limit.resource, &current) != 0)
                continue;
            // Raising a hard limit takes root with CAP_SYS_RESOURCE; without it, the soft
            // limit goes as far as the hard one allows.
            const bool raise = limit.value == unlimited || (current.rlim_max != unlimited && current.rlim_max < limit.value);
            const struct rlimit wanted { limit.value, raise ? limit.value : current.rlim_max };
            if (::setrlimit (limit.resource, &wanted) != 0)
            {
                // If setting the limits fails while raising, the soft limit is set to the old hard
                // limit and the hard limit is left as it was.
                const struct rlimit allowed { raise ? current.rlim_max : limit.value, current.rlim_max };
                ::setrlimit (limit.resource, &allowed);
            }
        }
    }

    /** A real-time policy counts against RLIMIT_RTTIME, which ends the process with SIGKILL
        at its hard limit: the caller could end a run at a point of its choosing. */
    void resetScheduling()
    {
        // SCHED_OTHER requires priority 0, which the zeroed sched_param gives. The nice value is
        // reset to 0 as well.
        const sched_param normal {};
        ::sched_setscheduler (0, SCHED_OTHER, &normal);
        ::setpriority (PRIO_PROCESS, 0, 0);
    }

    /** Private copies that runs cut short left in the plug-in folders: whichever helper starts
        next removes them, not only the next install into the same folder. */
    void sweepPluginFolders()
    {
        for (auto& folder : destinations::allSystemFolders())
        {
            try
            {
                // With create set to false, a missing plug-in folder is skipped, not made.
                const auto open = openBelowRoot (platform::systemRoot(), folder, false, nullptr);
                if (open.isOpen())
                    removeLeftovers (open, incomingKind);
            }
            catch (const Refusal&)
            {
                // A plug-in folder that is a link: the run itself says so where it matters.
            }
        }
    }

    /** A closed standard descriptor would be taken by the next file opened, and output
        meant for the caller would go into it. */
    void openStandardDescriptors()
    {
        // Each open takes the lowest free descriptor, so going through 0, 1 and 2 in order puts
        // /dev/null on exactly the closed ones.
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl (fd, F_GETFD) < 0 && errno == EBADF)
                ::open ("/dev/null", O_RDWR);
    }

    std::optional<std::string> variable (const char* name)
    {
        if (const char* value = std::getenv (name))
            return std::string (value);
        return std::nullopt;
    }

    bool isWellFormed (const std::string& text)
    {
        return records::isWellFormedUtf8 (reinterpret_cast<const juce::uint8*> (text.data()), text.size());
    }

    /** Elevation that keeps the caller's real user id also keeps the caller's environment:
        only a caller that is root already may set the system root and name the user. */
    std::vector<std::string>& keptEnvironment()
    {
        static std::vector<std::string> kept;
        return kept;
    }

    void takeEnvironment()
    {
        // Checks the real uid, which the elevation keeps as the caller's.
        const bool callerIsRoot = ::getuid() == 0;
        const auto root = callerIsRoot ? variable (systemRootVariable) : std::nullopt;
        const auto caller = callerIsRoot ? variable (callerVariable) : std::nullopt;

        // The whole environment is copied before it is cleared, so callersEnvironment can still
        // return it.
        for (auto** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry)
            keptEnvironment().emplace_back (*entry);
        ::clearenv();
        if (root)
        {
            // A root path that is not valid UTF-8 is refused before it is set.
            if (! isWellFormed (*root))
                refuse (std::string (systemRootVariable) + " is not well-formed UTF-8");
            ::setenv (systemRootVariable, root->c_str(), 1);
        }
        if (caller)
            ::setenv (callerVariable, caller->c_str(), 1);
    }

    unsigned findRequestingUser()
    {
        // A non-root real uid is the caller itself. PKEXEC_UID is read only when the real uid is
        // root.
        if (::getuid() != 0)
            return (unsigned) ::getuid();

        const auto caller = variable (callerVariable);
        // Root with no PKEXEC_UID acts for root.
        if (! caller)
            return 0;

        // Digits only and at most 10 of them, so strtoull cannot overflow, since 10 digits stay
        // below 2^64.
        const bool digits = ! caller->empty() && caller->size() <= 10
                         && caller->find_first_not_of ("0123456789") == std::string::npos;
        const auto value = digits ? std::strtoull (caller->c_str(), nullptr, 10) : 0ull;
        // (uid_t) -1 and anything above it are refused, as is an id with no account.
        if (! digits || value >= (unsigned long long) (uid_t) -1 || ::getpwuid ((uid_t) value) == nullptr)
            refuse (std::string (callerVariable) + " is not the id of a user: " + shown (*caller));
        return (unsigned) value;
    }
}

int runHelper (int argc, char* argv[], const char* refusedResult,
               const std::function<int (const juce::StringArray& arguments)>& body)
{
    // Signals are handled before anything else runs. Standard descriptors are filled before any
    // file is opened.
    ignoreCallersSignals();
    openStandardDescriptors();
    resetLimits();
    resetScheduling();
    ::umask (022);

    try
    {
        // If the process has to fork to leave the session, the parent never returns from this
        // call, and the rest runs in the child.
        leaveCallersSession();
        // Runs after any fork, in the process that does the work.
        takeEnvironment();

        juce::StringArray arguments;
        for (int i = 1; i < argc; ++i)
        {
            const std::string argument (argv[i]);
            // Every argument must be valid UTF-8. A bad one is refused with its bytes escaped.
            if (! isWellFormed (argument))
                refuse ("argument " + std::to_string (i) + " is not well-formed UTF-8: " + shown (argument));
            arguments.add (juce::String::fromUTF8 (argv[i]));
        }

        // Called for its check and to cache the result. An invalid PKEXEC_UID refuses here, before
        // any file is touched.
        requestingUser();
        // Leftovers are swept before the helper's own work starts.
        sweepPluginFolders();
        return body (arguments);
    }
    catch (const Refusal& refusal)
    {
        // The refusal text and then refusedResult, each on its own line. endl flushes them before
        // the process ends.
        std::cout << "Refused: " << refusal.what() << "\n" << refusedResult << std::endl;
        return 1;
    }
}

const std::vector<std::string>& callersEnvironment()
{
    return keptEnvironment();
}

unsigned requestingUser()
{
    // Computed once, so later calls return the same id even after the environment changes.
    static const auto user = findRequestingUser();
    return user;
}

std::string randomSuffix()
{
    std::random_device device;
    char text[20];
    // Two 32-bit draws printed as eight hex digits each give the 16 characters isTemporaryName
    // expects.
    std::snprintf (text, sizeof (text), "%08x%08x", device(), device());
    return text;
}
}
