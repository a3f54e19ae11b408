#pragma once

#include <juce_graphics/juce_graphics.h>
#include <functional>

namespace vktest
{
    struct CommandResult
    {
        int exitCode = -1;  // -1 when it did not end in time (it is then killed)
        juce::String output;
    };

    /** Writes the user's settings file as the app leaves it after its first run, so that it
        starts without the intro. */
    void markIntroSeen();

    /** Sends a window on $DISPLAY what a window manager sends when the user presses its close button. */
    void pressCloseButton (const juce::String& window);

    /** Presses the window's close button and waits, at most timeoutMs, until `closed` holds.
        Meanwhile the pointer moves over the window now and then, as a user's does: Xlib keeps
        an event it happened to read while the app waited for one of its own replies until the
        next event arrives, and a bare X server, without a window manager or a user, sends none. */
    bool closeWindow (const juce::String& window, const std::function<bool()>& closed, int timeoutMs = 20000);

    /** Runs a command to its end, for at most timeoutMs, and keeps its standard output. */
    CommandResult runCommand (const juce::StringArray& command, int timeoutMs = 10000);

    /** What a window shows on the display now (empty when it cannot be read). */
    juce::Image windowImage (const juce::String& windowId);

    /** The whole screen of $DISPLAY as it shows now. */
    juce::Image screenImage();

    /** The built application started by a test. Its windows are told apart from those
        of apps that other tests run at the same time on the same display by its process id. */
    class AppProcess
    {
    public:
        ~AppProcess();

        bool start (const juce::StringArray& extraArguments = {});
        bool isRunning() const;
        bool waitForExit (int timeoutMs);
        juce::uint32 exitCode() { return process.getExitCode(); }
        void kill();

        int pid() const { return processId; }

        /** The app's visible window with this title, once it shows (empty after the time-out). */
        juce::String findWindow (const juce::String& title, int timeoutMs = 20000) const;
        /** All its visible windows with this title. */
        juce::StringArray visibleWindows (const juce::String& title) const;

    private:
        juce::ChildProcess process;
        int processId = 0;
    };
}
