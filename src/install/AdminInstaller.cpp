/*
 * Runs the helper tools of the bundle's Helpers folder with administrator rights through the
 * platform authorization calls. For the install and uninstall entry points, runAndCollect locates
 * the helper and creates an authorization in prepare, and starts the tool with an argv built by
 * ArgumentList. It then reads the tool's output until the stream closes or the deadline passes,
 * waits for the exit status, and frees the authorization on every path after creation.
 * launchAppUpdater starts its helper without an output stream and returns at once. Tests can
 * redirect the helpers folder through an override guarded by a mutex.
 */
#include "AdminInstaller.h"
#include "platform/Authorization.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zudivadad
{
namespace
{
    // Guards helpersFolderOverride, which a test may set on one thread while another thread looks
    // up a helper.
    std::mutex helpersFolderLock;
    // A default, empty File means that no override is set.
    juce::File helpersFolderOverride;

    /** Owns the UTF-8 copies of an argument list and hands out the null-terminated form. */
    struct ArgumentList
    {
        // storage is filled completely before any pointer is taken, so a reallocation of the
        // vector cannot move strings after their data() has been recorded. The trailing nullptr
        // ends the argv list.
        explicit ArgumentList (const juce::StringArray& arguments)
        {
            for (auto& a : arguments)
                storage.emplace_back (a.toStdString());
            for (auto& s : storage)
                pointers.push_back (s.data());
            pointers.push_back (nullptr);
        }

        // The pointers point into storage, so they stay valid only while this object lives.
        char* const* get() { return pointers.data(); }

        std::vector<std::string> storage;
        std::vector<char*> pointers;
    };

    juce::File helperNamed (const juce::String& name)
    {
        return AdminInstaller::helpersFolder().getChildFile (name);
    }

    bool isPresent (const juce::File& helper)
    {
        // A directory bearing the helper's name counts as missing.
        return helper.exists() && ! helper.isDirectory();
    }

    // statusText("AuthorizationCreate", -1) gives "AuthorizationCreate failed (-1)".
    juce::String statusText (const char* call, platform::OSStatus status)
    {
        return juce::String (call) + " failed (" + juce::String ((int) status) + ")";
    }

    /** Collects everything the tool writes until it closes its output or the deadline (on the
        high-resolution millisecond counter) passes, also while nothing arrives. False on time-out. */
    bool readUntilEnd (FILE* stream, juce::MemoryBlock& collected, double deadline)
    {
        // poll works on the descriptor beneath the FILE so that waiting can time out, and reads go
        // straight to that descriptor.
        const int fd = ::fileno (stream);
        char buffer[4095];

        for (;;)
        {
            // The remaining time is recomputed on every pass, so empty polls and EINTR still move
            // toward the deadline. The poll waits at least 1 ms, so a remainder below 1 ms does
            // not spin.
            const auto left = (juce::int64) (deadline - juce::Time::getMillisecondCounterHiRes());
            if (left < 0)
                return false;

            pollfd waiting { fd, POLLIN, 0 };
            const auto ready = ::poll (&waiting, 1, (int) juce::jmax ((juce::int64) 1, left));
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            // A poll error other than EINTR ends reading as if the output had closed; the
            // exit-status wait then decides the outcome.
            if (ready < 0)
                return true;

            // End of file, or a read error other than EINTR, ends collection with true; EINTR
            // loops and retries.
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got > 0)
                collected.append (buffer, (size_t) got);
            else if (got == 0 || errno != EINTR)
                return true;
        }
    }

    /** The helper's verdict: it ended with status 0. Its output, with its "Result:" line, is
        handed back either way; a failure that printed nothing is described by its status. */
    bool judge (int exitStatus, juce::String& output)
    {
        // An exit status of 2 with no output becomes "Helper failed (exit status 2)"; non-empty
        // output is kept as it is.
        if (exitStatus == 0)
            return true;
        if (output.isEmpty())
            output = "Helper failed (exit status " + juce::String (exitStatus) + ")";
        return false;
    }

    /** Finds the helper and makes the authorization reference; on failure the runner's
        text goes to output and nothing is started. */
    bool prepare (const juce::String& helperName, const juce::String& notFoundText,
                  juce::File& helper, platform::AuthorizationRef& authorization, juce::String& output)
    {
        helper = helperNamed (helperName);
        if (! isPresent (helper))
        {
            output = notFoundText + helper.getFullPathName();
            return false;
        }

        // No rights and no environment are passed when the reference is created.
        const auto created = platform::AuthorizationCreate (nullptr, nullptr, platform::kAuthorizationFlagDefaults,
                                                            &authorization);
        // A success status that comes with a null reference is also treated as failure, so later
        // calls never receive a null authorization.
        if (created != platform::errAuthorizationSuccess || authorization == nullptr)
        {
            output = statusText ("AuthorizationCreate", created);
            return false;
        }
        return true;
    }

    bool runAndCollect (const juce::String& helperName, const juce::String& notFoundText,
                        const juce::StringArray& arguments, juce::String& output, int timeoutMs)
    {
        juce::File helper;
        platform::AuthorizationRef authorization = nullptr;
        if (! prepare (helperName, notFoundText, helper, authorization, output))
            return false;

        // argv must outlive the execute call, because it holds the strings its pointers refer to.
        ArgumentList argv (arguments);
        FILE* stream = nullptr;
        const auto executed = platform::AuthorizationExecuteWithPrivileges (
            authorization, helper.getFullPathName().toRawUTF8(), platform::kAuthorizationFlagDefaults, argv.get(), &stream);
        // On this failure no tool is running and no stream exists, so only the authorization needs
        // freeing.
        if (executed != platform::errAuthorizationSuccess)
        {
            output = statusText ("AuthorizationExecuteWithPrivileges", executed);
            platform::AuthorizationFree (authorization, platform::kAuthorizationFlagDefaults);
            return false;
        }

        // The helper's exit status is its verdict: "Result:" lines describe the outcome for
        // people, but a refused plan or a failed move must never be reported as done.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        // timeoutMs is one budget shared by reading the output and waiting for the exit.
        juce::MemoryBlock collected;
        int exitStatus = 0;
        // Without a stream nothing is read and exitStatus stays 0, so the run is judged a success
        // with empty output.
        if (stream != nullptr)
        {
            // The exit wait gets only what remains of the same deadline, floored at 0.
            const bool ended = readUntilEnd (stream, collected, deadline)
                            && platform::waitForToolExit (stream, (int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes()),
                                                          exitStatus);
            if (! ended)
            {
                // The helper goes on by itself; what it said so far is dropped.
                platform::closeWhenToolEnds (stream);
                output = "Timed out after " + juce::String (timeoutMs) + " ms";
                platform::AuthorizationFree (authorization, platform::kAuthorizationFlagDefaults);
                return false;
            }
            ::fclose (stream);
        }

        // On this path the authorization is freed after the stream is closed; every earlier return
        // after creation freed it as well.
        platform::AuthorizationFree (authorization, platform::kAuthorizationFlagDefaults);
        // The output is decoded as UTF-8 and trimmed before judging, so a failure that printed
        // only whitespace is described by its exit status.
        output = juce::String::fromUTF8 (static_cast<const char*> (collected.getData()), (int) collected.getSize()).trim();
        return judge (exitStatus, output);
    }
}

// The override wins whenever it is not an empty File, and the lock is released before the bundle
// path is built. Without an override, "Helpers" is taken inside the parent of the executable's
// folder.
juce::File AdminInstaller::helpersFolder()
{
    {
        std::lock_guard<std::mutex> lock (helpersFolderLock);
        if (helpersFolderOverride != juce::File())
            return helpersFolderOverride;
    }

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("Helpers");
}

void AdminInstaller::setHelpersFolderForTesting (const juce::File& folder)
{
    std::lock_guard<std::mutex> lock (helpersFolderLock);
    helpersFolderOverride = folder;
}

bool AdminInstaller::runInstallerWithPlan (const juce::File& planFile, juce::String& output, int timeoutMs)
{
    return runAndCollect ("PluginInstallHelper", "Helper not found at: ",
                          { "--plan", planFile.getFullPathName() }, output, timeoutMs);
}

// "--delete" comes first and each path follows as its own argument, so paths containing spaces
// need no quoting.
bool AdminInstaller::runUninstallerWithPaths (const juce::StringArray& paths, juce::String& output, int timeoutMs)
{
    juce::StringArray arguments { "--delete" };
    arguments.addArray (paths);
    return runAndCollect ("PluginUninstallHelper", "Uninstall helper not found at: ", arguments, output, timeoutMs);
}

// This process's id goes to the helper with --pid. No stream is requested, so nothing waits for
// the helper, and a successful launch yields only "Helper launched".
bool AdminInstaller::launchAppUpdater (const juce::File& newAppBundle, juce::String& output)
{
    juce::File helper;
    platform::AuthorizationRef authorization = nullptr;
    if (! prepare ("AppUpdateHelper", "Helper not found at: ", helper, authorization, output))
        return false;

    ArgumentList argv ({ "--app", newAppBundle.getFullPathName(), "--pid", juce::String ((int) ::getpid()) });
    const auto executed = platform::AuthorizationExecuteWithPrivileges (
        authorization, helper.getFullPathName().toRawUTF8(), platform::kAuthorizationFlagDefaults, argv.get(), nullptr);
    // Freed right after the launch attempt, whether it succeeded or failed.
    platform::AuthorizationFree (authorization, platform::kAuthorizationFlagDefaults);

    if (executed != platform::errAuthorizationSuccess)
    {
        output = statusText ("AuthorizationExecuteWithPrivileges", executed);
        return false;
    }

    output = "Helper launched";
    return true;
}
}
