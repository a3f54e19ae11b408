#pragma once

#include <juce_graphics/juce_graphics.h>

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

    /** Does on $DISPLAY what a desktop's window manager has done before any app starts: the
        atoms of the close protocol exist, and stay while this test process runs. An X server
        without a window manager has none of them, and JUCE only looks up atoms that exist
        when it opens the display, so it would never recognise a close request. */
    void prepareDisplayLikeADesktop();

    /** Sends a window on $DISPLAY what a window manager sends when the user presses its close button. */
    void pressCloseButton (const juce::String& window);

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
