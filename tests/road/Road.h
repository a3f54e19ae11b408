#pragma once

#include <juce_core/juce_core.h>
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
        juce::String output() const;

        /** Waits for a line of its output that starts with this text; returns the rest of the
            line (empty after the time-out or when the program ends). */
        juce::String waitForLine (const juce::String& start, int timeoutMs);

    private:
        int pid = 0;
        bool ended = false;
        std::thread reader;
        mutable std::mutex lock;
        juce::String collected;
    };

    /** One user's whole road through the built app, in a world of its own: a private X display,
        a private D-Bus session with an unlocked keyring of its own, the stand-in program with the
        demo catalogue, and a copy of the built bundle (the self-update replaces it). Every step
        leaves a screenshot in the test output folder. */
    class Road
    {
    public:
        Road();
        ~Road();

        /** Display, bus with keyring, stand-in. */
        ::testing::AssertionResult startWorld();

        ::testing::AssertionResult startApp();

        /** Quits the app through its window's close button, and waits for it to end. */
        ::testing::AssertionResult quitApp();

        /** Waits until the state is reached, then takes the step's screenshot; a step that does
            not get there in time fails with its name and that last screenshot. */
        ::testing::AssertionResult step (const juce::String& name, int timeoutMs, const std::function<bool()>& reached);

        /** The visible windows on the road's display with exactly this title. */
        juce::StringArray windows (const juce::String& title) const;
        /** The app's main window, when it shows. */
        juce::String mainWindow() const;
        /** Whether the main window shows and has painted its content. */
        bool mainWindowPainted() const;

        bool introSeenStored() const;

    private:
        juce::File screenshot (const juce::String& name) const;

        juce::File folder, bundle, shots;
        juce::String displayName;
        _XDisplay* display = nullptr;
        Program xvfb, bus, keyring, standin, app;
        juce::String backendUrl;
        int stepCount = 0;
    };
}
