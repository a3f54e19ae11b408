#pragma once

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct _XDisplay;

namespace road
{
    /** A program the road runs, with its standard output collected on a thread of its own.
        Stopped with SIGTERM, so that servers tidy up after themselves. */
    class Program
    {
    public:
        ~Program();

        bool start (const juce::StringArray& command, bool collectOutput);
        void stop();
        bool isRunning();
        int pid() const { return processId; }
        juce::String output() const;

        /** Waits for a line of its output that starts with this text; returns the rest of the
            line (empty after the time-out or when the program ends). */
        juce::String waitForLine (const juce::String& start, int timeoutMs);

        /** The rest of every line of its output so far that starts with this text, in order. */
        juce::StringArray linesStartingWith (const juce::String& start) const;

    private:
        int processId = 0;
        bool ended = false;
        std::thread reader;
        mutable std::mutex lock;
        juce::String collected;
    };

    /** One request the stand-in received, as its log names it. */
    struct Request
    {
        juce::String method, path, query;
    };

    /** One user's whole road through the built app, in a world of its own: a network of its
        own (where the app's built-in backend address, 127.0.0.1:54321, is the road's stand-in),
        a private X display, a private D-Bus session with an unlocked keyring of its own, the
        stand-in program with the demo catalogue, and a copy of the built bundle (the
        self-update replaces it). The app runs with no backend settings of its own, as a new
        user's would. Every step leaves a screenshot in the test output folder. */
    class Road
    {
    public:
        Road();
        ~Road();

        /** Network, display, bus with keyring, stand-in, the bundle's copy. */
        ::testing::AssertionResult startWorld();

        ::testing::AssertionResult startApp();

        /** Quits the app through its window's close button, and waits for it to end. */
        ::testing::AssertionResult quitApp();

        /** Waits until the state is reached, then takes the step's screenshot; a step that does
            not get there in time fails with its name and that last screenshot. */
        ::testing::AssertionResult step (const juce::String& name, int timeoutMs, const std::function<bool()>& reached);

        //==============================================================================
        // What the user does, at the main window's own coordinates.
        void click (juce::Point<int> where) const;
        void type (const juce::String& text) const;
        void pressKey (const juce::String& keyName) const;

        //==============================================================================
        // What can be seen from outside.

        /** The visible windows on the road's display with exactly this title. */
        juce::StringArray windows (const juce::String& title) const;
        /** The app's main window, when it shows. */
        juce::String mainWindow() const;
        /** What the main window shows now (invalid when it does not show). */
        juce::Image mainWindowImage() const;
        /** Whether the main window shows and has painted its content. */
        bool mainWindowPainted() const;

        bool introSeenStored() const;
        /** Whether the keyring holds the app's session item. */
        bool sessionStored() const;

        /** The stand-in's log of requests, its own control requests left out. */
        juce::Array<Request> requests() const;
        /** How many requests of the log, from the entry `from` on, had this method and a path
            starting with this text. */
        int requestCount (const juce::String& method, const juce::String& pathStart, int from = 0) const;

        /** Sends a control request to the stand-in (publishing, withdrawing); returns the status. */
        int control (const juce::String& method, const juce::String& path, const juce::String& jsonBody = {}) const;

        /** The one-time codes the stand-in printed for this address so far, oldest first. */
        juce::StringArray codesFor (const juce::String& email) const;

        /** A file of the test's system root, named by its path on the system ("/Library/..."). */
        juce::File systemFile (const juce::String& path) const;

        juce::File appBundle() const { return bundle; }
        bool appIsRunning() { return app.isRunning(); }

        /** The id of a process that runs the bundle's program and that the road did not start
            itself (the one the self-update started); 0 when there is none. */
        int processStartedFromBundle() const;

    private:
        juce::File screenshot (const juce::String& name) const;
        juce::String xdotool (const juce::StringArray& arguments) const;

        juce::File folder, bundle, shots;
        juce::String displayName, controlToken;
        _XDisplay* display = nullptr;
        Program xvfb, bus, keyring, standin, app;
        int stepCount = 0;
    };

    //==============================================================================
    // Reading pixels.

    /** Whether two colours differ by at most this much in each channel. */
    bool near (juce::Colour a, juce::Colour b, int tolerance);

    /** Whether any pixel of the area (every other pixel looked at) is near this colour. */
    bool showsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

    /** A point of a pop-up at the window's coordinates: shown, a pop-up is drawn at 1.05 times
        its laid-out size about its centre. */
    juce::Point<int> inPopUp (juce::Rectangle<int> popUpBounds, juce::Point<int> local);
}
