#pragma once

#include "PrivilegedFiles.h"

#include <string>

/** What a helper does before its work. It runs as root for a user who may hold its terminal
    and its timers, and after runs that root's SIGKILL or a power cut ended half-way. */
namespace zudivadad::privileged
{
    /** The kinds of temporary folder a helper makes beside an entry: a private copy on its
        way in, an entry on its way out. */
    constexpr const char* incomingKind = "incoming";
    constexpr const char* removingKind = "removing";

    /** Ignores the signals a terminal or an interval timer sends (SIGPIPE too), unblocks the
        rest, and disarms the interval timers the caller armed before the helper started. */
    void ignoreCallersSignals();

    /** Leaves the caller's session and process group, and with them its terminal. A process
        group's leader cannot (pkexec started from a shell is one): the run then goes on in a
        child that can, and this process waits for it and ends as it ended, writing nothing. */
    void leaveCallersSession();

    /** In a child about to start a program: the signal handling a freshly started process has. */
    void restoreSignals();

    /** A temporary name for an entry beside `forName`: "." + forName + "." + kind + "-" and a
        random suffix. */
    std::string temporaryName (const std::string& forName, const char* kind);

    /** Whether `name` is a temporary name of `kind` as temporaryName makes them. */
    bool isTemporaryName (const std::string& name, const char* kind);

    /** Marks a temporary folder as in use by this run for as long as `folder` stays open, so
        that no other run takes it for a leftover. Returns false when another run holds it. */
    bool claim (const Folder& folder);

    /** Removes what interrupted runs left in `folder`: root's own real folders of a temporary
        name of `kind` that no running helper holds, removed without following a link. Each
        folder is looked through once per run and kind. */
    void removeLeftovers (const Folder& folder, const char* kind);
}
