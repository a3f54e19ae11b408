#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/** Runs a built helper tool the way an attacker or an elevation would: raw argument bytes
    (no juce::String on the way), a whole environment given as a list (as `env -i` would),
    optionally as another user, with limits set in the child, or with its output closed. */
namespace vktest
{
    struct HelperLaunch
    {
        std::vector<std::string> arguments;    // the program first
        std::vector<std::string> environment;  // the whole environment
        std::optional<uid_t> asUser;            // real and effective ids of this account
        std::function<void()> inChild;          // right before the program starts; system calls only
        bool closeOutput = false;               // the reading end is closed at once
        std::function<void (const std::string& output)> onOutput;  // all output so far, each time more came
    };

    struct HelperRun
    {
        bool exited = false;   // ended by itself, not by a signal or the time-out
        int status = -1;       // its exit status when it exited
        int signal = 0;        // the signal that ended it
        std::string output;
    };

    HelperRun runHelperProcess (const HelperLaunch& launch, int timeoutMs = 20000);

    /** The built tool `name` in the bundle's Contents/Helpers. */
    std::string helperTool (const char* name);

    /** The same tool built with a short limit on how long it waits for a process the user can
        stop (see tests/CMakeLists.txt), and that limit, for the tests that stop one. */
    std::string shortLimitHelperTool (const char* name);
    constexpr int shortLimitSeconds = VK_SHORT_LIMIT_SECONDS;

    /** A cleared environment holding only this test's system root and, when given, pkexec's
        record of the user it acts for. */
    std::vector<std::string> rootEnvironment (std::optional<uid_t> actingFor);

    /** The account tests act for: an unprivileged user of this machine. */
    uid_t testUser();

    /** Makes the staging root `root` (and the private folder holding it) as the app running
        as `user` would: the user's own, private. */
    void makeStagingRoot (const juce::File& root, uid_t user);

    /** Gives `folder` and everything below it to `user`, links included. */
    void giveTo (const juce::File& folder, uid_t user);

    /** The uid a process runs as (its real one), or -1 once it has gone. */
    long realUserOf (pid_t pid);

    /** For a helper about to start (run in its process, as HelperLaunch::inChild): a tracer
        that follows every process the helper starts and stops the first one that has become
        `user`, as that user can, right after it became the user. The stopped process's id is
        written to `stoppedFile`. Returns once the tracer follows this process. */
    void stopTheFirstChildThatBecomes (uid_t user, const std::string& stoppedFile);

    /** A helper run in which the first process it starts as `user` is stopped, and that
        process's id (0 when none was). The stopped id passes through a file in `folder`. */
    struct StoppedChildRun
    {
        HelperRun run;
        pid_t stopped = 0;
    };
    StoppedChildRun runStoppingTheFirstChildOf (HelperLaunch launch, uid_t user, const juce::File& folder);

    /** What such a run must show: a process of `user` was stopped, the helper ended by itself
        with `status` once its limit had passed and said so at the end of its output (`ending`),
        and the stopped process was ended (else it is killed here). */
    void expectTheStoppedChildWasEnded (const StoppedChildRun& stoppedRun, uid_t user, int status, const juce::String& ending);
}
