#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace vktest
{
    /** The file system of vk_fuse_stall (a root folder, "dir" and "file", all `owner`'s) on
        `mountPoint`, mounted by root with allow_other (so no user_allow_other is needed) in a
        mount namespace of this test process's own, and always aborted and unmounted at the
        end, whatever holds it then. */
    struct StalledFileSystem
    {
        StalledFileSystem (const juce::File& mountPoint, uid_t owner);
        ~StalledFileSystem();

        /** Fails every request held and every one to come, which frees whoever waits. */
        void abort();

        /** From now on every request is held; whether the file system says so in time. */
        bool stall();

        /** The processes whose requests were held so far, as far as told within `waitMs`. */
        std::vector<pid_t> heldRequests (int waitMs);

        const juce::File mountPoint;
        juce::String unavailable;  // why this machine cannot mount it
        juce::File abortFile;
        pid_t daemon = -1;
        int held[2] { -1, -1 };
    };
}
