/*
 * Creates a folder with mode 0700 and refuses one that is a link, is not a folder, or belongs to
 * another user.
 */
#include "UsersOwnFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
juce::Result ensureUsersOwnFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (! folder.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot create " + folder.getParentDirectory().getFullPathName());

    // EEXIST is accepted because the checks below decide whether an existing entry may be used.
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return juce::Result::fail (std::strerror (errno));

    struct stat info {};
    // lstat rather than stat, so a symbolic link shows up as a link and is refused instead of
    // being followed.
    if (::lstat (path.toRawUTF8(), &info) != 0)
        return juce::Result::fail (std::strerror (errno));
    if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return juce::Result::fail (path + " is not a folder of this user");
    if ((info.st_mode & 0077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return juce::Result::fail (std::strerror (errno));
    return juce::Result::ok();
}
}
