#pragma once

#include <cstdint>
#include <cstdio>

/** Our stand-in for the Authorization Services calls that start a tool with administrator
    rights. A process that already runs as root starts the tool itself; any other goes
    through pkexec, which asks for the password and clears the environment. No shell is
    involved: the tool and its arguments are passed as a list. */
namespace platform
{
    using OSStatus = std::int32_t;
    using AuthorizationFlags = std::uint32_t;

    constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;

    constexpr OSStatus errAuthorizationSuccess = 0;
    constexpr OSStatus errAuthorizationInvalidRef = -60002;
    constexpr OSStatus errAuthorizationInvalidPointer = -60004;
    constexpr OSStatus errAuthorizationCanceled = -60006;
    constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;

    struct AuthorizationOpaqueRef;
    using AuthorizationRef = AuthorizationOpaqueRef*;

    /** Makes a reference; rights and environment are not used and must be null. */
    OSStatus AuthorizationCreate (const void* rights, const void* environment,
                                  AuthorizationFlags flags, AuthorizationRef* authorization);

    /** Starts the tool (an absolute path) with the null-terminated argument list. When
        communicationsPipe is given it receives a stream connected to the tool's standard
        input and output; close it with fclose. A password prompt that is cancelled or
        refused gives errAuthorizationCanceled and starts nothing. The tool is never waited
        for: it goes on by itself after the stream is closed. */
    OSStatus AuthorizationExecuteWithPrivileges (AuthorizationRef authorization, const char* pathToTool,
                                                 AuthorizationFlags options, char* const* arguments,
                                                 FILE** communicationsPipe);

    OSStatus AuthorizationFree (AuthorizationRef authorization, AuthorizationFlags flags);

    /** The exit status of the tool started with this communications pipe: waits until the
        tool has ended, at most timeoutMs, and gives its exit code (128 + the signal's number
        when a signal ended it). False when the tool has not ended by then, or when the stream
        is not one that AuthorizationExecuteWithPrivileges handed out. Call it before the
        stream is closed. (Where the real call is made, its caller waits for the child itself.) */
    bool waitForToolExit (FILE* communicationsPipe, int timeoutMs, int& exitStatus);

    /** Closes the stream once the tool has ended its output; until then, on a thread of its
        own, what it writes is read and dropped. For a caller that stops listening early: the
        tool's next write then never meets a closed pipe while it is still at work. */
    void closeWhenToolEnds (FILE* communicationsPipe);

    /** Tests stand in for pkexec with a tool of their own (an absolute path; null: pkexec again). */
    void setElevationToolForTesting (const char* path);
}
