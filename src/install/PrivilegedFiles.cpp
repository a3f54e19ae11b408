#include "PrivilegedFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zudivadad::privileged
{
namespace
{
    [[noreturn]] void refuse (const std::string& text)
    {
        throw Refusal (text);
    }

    [[noreturn]] void refuseWithError (const std::string& text)
    {
        refuse (text + ": " + std::strerror (errno));
    }

    struct stat statOf (int dirFd, const std::string& name)
    {
        struct stat info {};
        if (::fstatat (dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            refuseWithError ("cannot read " + name);
        return info;
    }

    /** A link target that stays inside the tree: relative, any ".." only at its start, and
        ending strictly below the tree's top. `depth` is how deep the link's folder lies. */
    bool isInternalLink (const std::string& target, size_t depth)
    {
        if (target.empty() || target.front() == '/')
            return false;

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

            if (part.empty())
                continue;
            if (part == "..")
            {
                if (inNames)
                    return false;
                if (--level < 0)
                    return false;
            }
            else if (part == ".")
            {
                return false;
            }
            else
            {
                inNames = true;
                ++level;
            }
        }
        return inNames && level > 0;
    }

    /** The entries of an open folder, without "." and ".."; nothing when it cannot be listed. */
    std::optional<std::vector<std::string>> namesIn (const Folder& folder)
    {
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

    void copyFileContents (int from, int to, const std::string& name)
    {
        std::vector<char> buffer (1 << 18);
        for (;;)
        {
            const auto got = ::read (from, buffer.data(), buffer.size());
            if (got == 0)
                return;
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                refuseWithError ("cannot read " + name);
            }
            for (ssize_t done = 0; done < got;)
            {
                const auto put = ::write (to, buffer.data() + done, (size_t) (got - done));
                if (put < 0)
                {
                    if (errno == EINTR)
                        continue;
                    refuseWithError ("cannot write " + name);
                }
                done += put;
            }
        }
    }

    struct FileDescriptor
    {
        explicit FileDescriptor (int f) : fd (f) {}
        ~FileDescriptor() { if (fd >= 0) ::close (fd); }
        FileDescriptor (const FileDescriptor&) = delete;
        FileDescriptor& operator= (const FileDescriptor&) = delete;
        int fd;
    };

    void copyEntry (const Folder& source, const std::string& name, const Folder* target,
                    const std::string& targetName, bool dryRun, size_t depth, const std::string& shownPath)
    {
        const auto info = statOf (source.fd(), name);

        if (S_ISLNK (info.st_mode))
        {
            std::vector<char> text ((size_t) info.st_size + 2);
            const auto length = ::readlinkat (source.fd(), name.c_str(), text.data(), text.size());
            if (length < 0 || (size_t) length >= text.size())
                refuseWithError ("cannot read the link " + shownPath);
            const std::string linkTarget (text.data(), (size_t) length);

            if (depth == 0 || ! isInternalLink (linkTarget, depth - 1))
                refuse ("link leads out of its bundle: " + shownPath + " -> " + linkTarget);
            if (! dryRun && ::symlinkat (linkTarget.c_str(), target->fd(), targetName.c_str()) != 0)
                refuseWithError ("cannot create " + shownPath);
            return;
        }

        if (S_ISDIR (info.st_mode))
        {
            const auto child = source.openChild (name);
            if (! child.isOpen())
                refuse ("folder changed while it was read: " + shownPath);

            Folder childTarget;
            if (! dryRun)
            {
                if (::mkdirat (target->fd(), targetName.c_str(), 0755) != 0)
                    refuseWithError ("cannot create " + shownPath);
                childTarget = target->openChild (targetName);
                if (! childTarget.isOpen())
                    refuseWithError ("cannot open " + shownPath);
            }

            const auto names = namesIn (child);
            if (! names)
                refuseWithError ("cannot list " + shownPath);

            for (auto& n : *names)
                copyEntry (child, n, dryRun ? nullptr : &childTarget, n, dryRun, depth + 1, shownPath + "/" + n);
            return;
        }

        if (! S_ISREG (info.st_mode))
            refuse ("not a regular file: " + shownPath);
        if (info.st_nlink != 1)
            refuse ("hard-linked file: " + shownPath);
        if (dryRun)
            return;

        FileDescriptor in (::openat (source.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (in.fd < 0)
            refuseWithError ("cannot open " + shownPath);

        // Checked again on what was opened: the entry may have been swapped since.
        struct stat opened {};
        if (::fstat (in.fd, &opened) != 0 || ! S_ISREG (opened.st_mode) || opened.st_nlink != 1)
            refuse ("file changed while it was read: " + shownPath);

        const mode_t mode = (opened.st_mode & 0111) != 0 ? 0755 : 0644;
        FileDescriptor out (::openat (target->fd(), targetName.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.fd < 0)
            refuseWithError ("cannot create " + shownPath);

        copyFileContents (in.fd, out.fd, shownPath);
    }
}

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
    return Folder (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Folder Folder::openChild (const std::string& name) const
{
    return Folder (::openat (descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> componentsBelow (const juce::String& root, const juce::String& path)
{
    const auto prefix = root.endsWithChar ('/') ? root : root + "/";
    if (! path.startsWith (prefix))
        refuse (path.toStdString() + " is not inside " + root.toStdString());

    std::vector<std::string> components;
    for (auto& part : juce::StringArray::fromTokens (path.substring (prefix.length()), "/", {}))
    {
        if (part.isEmpty() || part == "." || part == "..")
            refuse (path.toStdString() + " is not a plain path inside " + root.toStdString());
        components.push_back (part.toStdString());
    }
    if (components.empty())
        refuse (path.toStdString() + " is not inside " + root.toStdString());
    return components;
}

Folder walk (const Folder& from, const std::vector<std::string>& components)
{
    Folder current = Folder (::dup (from.fd()));
    for (auto& name : components)
    {
        current = current.openChild (name);
        if (! current.isOpen())
            refuse ("not a folder (or a link): " + name);
    }
    return current;
}

bool isSingleName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

void copyTree (const Folder& source, const std::string& name,
               const Folder* target, const std::string& targetName, bool dryRun)
{
    copyEntry (source, name, target, targetName, dryRun, 0, name);
}

void removeTree (const Folder& parent, const std::string& name)
{
    struct stat info {};
    if (::fstatat (parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;

    if (S_ISDIR (info.st_mode))
    {
        const auto child = parent.openChild (name);
        if (child.isOpen())
            if (const auto names = namesIn (child))
                for (auto& n : *names)
                    removeTree (child, n);
        ::unlinkat (parent.fd(), name.c_str(), AT_REMOVEDIR);
        return;
    }

    ::unlinkat (parent.fd(), name.c_str(), 0);
}

bool exists (const Folder& parent, const std::string& name)
{
    struct stat info {};
    return ::fstatat (parent.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool swapIntoPlace (const Folder& folder, const std::string& fromName, const std::string& toName)
{
    if (! exists (folder, toName))
    {
        if (::renameat2 (folder.fd(), fromName.c_str(), folder.fd(), toName.c_str(), RENAME_NOREPLACE) != 0
            && ! (errno == EINVAL && ::renameat (folder.fd(), fromName.c_str(), folder.fd(), toName.c_str()) == 0))
            refuseWithError ("cannot move " + toName + " into place");
        return false;
    }

    if (::renameat2 (folder.fd(), fromName.c_str(), folder.fd(), toName.c_str(), RENAME_EXCHANGE) == 0)
        return true;

    // A file system without an atomic exchange: the old entry steps aside first.
    if (errno != EINVAL)
        refuseWithError ("cannot move " + toName + " into place");

    const auto aside = "." + toName + ".old-" + randomSuffix();
    if (::renameat (folder.fd(), toName.c_str(), folder.fd(), aside.c_str()) != 0)
        refuseWithError ("cannot move the old " + toName + " aside");
    if (::renameat (folder.fd(), fromName.c_str(), folder.fd(), toName.c_str()) != 0)
    {
        const auto error = errno;
        ::renameat (folder.fd(), aside.c_str(), folder.fd(), toName.c_str());
        errno = error;
        refuseWithError ("cannot move " + toName + " into place");
    }
    if (::renameat (folder.fd(), aside.c_str(), folder.fd(), fromName.c_str()) != 0)
        removeTree (folder, aside);
    return true;
}

Folder openBelowRoot (const juce::File& root, const juce::File& path, bool create,
                      std::vector<juce::File>* created)
{
    auto current = Folder::openTrusted (root.getFullPathName());
    if (! current.isOpen())
        refuseWithError ("cannot open the system root " + root.getFullPathName().toStdString());

    if (path == root)
        return current;

    auto folder = root;
    for (auto& name : componentsBelow (root.getFullPathName(), path.getFullPathName()))
    {
        folder = folder.getChildFile (name);
        auto next = current.openChild (name);
        if (! next.isOpen() && errno == ENOENT)
        {
            if (! create)
                return {};
            if (::mkdirat (current.fd(), name.c_str(), 0755) != 0)
                refuseWithError ("cannot create " + folder.getFullPathName().toStdString());
            if (created != nullptr)
                created->push_back (folder);
            next = current.openChild (name);
        }
        if (! next.isOpen())
            refuse ("destination folder is a link or not a folder: " + folder.getFullPathName().toStdString());
        current = std::move (next);
    }
    return current;
}

unsigned requestingUser()
{
    if (const char* caller = std::getenv ("PKEXEC_UID"); caller != nullptr && ::geteuid() == 0)
        return (unsigned) std::strtoul (caller, nullptr, 10);
    return (unsigned) ::getuid();
}

std::string randomSuffix()
{
    std::random_device device;
    char text[20];
    std::snprintf (text, sizeof (text), "%08x%08x", device(), device());
    return text;
}
}
