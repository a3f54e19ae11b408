/*
 * Maps a user id to a staging folder: it asks the account database for that user's home folder,
 * resolves it under platform::systemPath and takes the named child of ".cache/vexley-kelm" there.
 * Any failed lookup yields an empty File.
 */
#include "StagingRoots.h"
#include "backend/reading/Json.h"
#include "platform/SystemRoot.h"

#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zudivadad
{
namespace
{
    juce::File stagingRoot (const char* name, unsigned user)
    {
        // 16 KB holds the entry's strings; an entry that needs more makes getpwuid_r fail, and the
        // root is empty.
        std::vector<char> buffer (1 << 14);
        passwd account {};
        passwd* found = nullptr;
        // A missing or relative home, or one that is not valid UTF-8, never becomes a root.
        if (::getpwuid_r ((uid_t) user, &account, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
            || found->pw_dir == nullptr || found->pw_dir[0] != '/')
            return {};

        const auto* home = reinterpret_cast<const juce::uint8*> (found->pw_dir);
        if (! records::isWellFormedUtf8 (home, std::strlen (found->pw_dir)))
            return {};
        return platform::systemPath (juce::String::fromUTF8 (found->pw_dir)).getChildFile (".cache/vexley-kelm").getChildFile (name);
    }
}

juce::File installStagingRoot (unsigned user)
{
    return stagingRoot ("ZudivaDadStaging", user);
}

juce::File installStagingRoot()
{
    return installStagingRoot ((unsigned) ::geteuid());
}

juce::File updateStagingRoot (unsigned user)
{
    return stagingRoot ("AppUpdate", user);
}
}
