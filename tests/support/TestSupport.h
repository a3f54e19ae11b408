#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Backend.h"

struct _XDisplay;

namespace vktest
{
    /** This test process's private folder; HOME and the system root lie inside it. */
    juce::File processFolder();

    /** Runs the message loop until the condition holds or the time runs out; returns the condition. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Runs the message loop for this long. */
    void pump (int milliseconds);

    /** Runs the message loop until every message posted so far has been handled. */
    void settle();

    /** Starts an X server of this process's own and makes it ready for windows before JUCE
        opens it: without a window manager a fresh X server lacks the atoms that JUCE 7 sets on
        every new window without checking them. Keeps a connection open so the server keeps them. */
    void prepareDisplay();

    /** Opens a connection to the named display (null: $DISPLAY) and makes it ready in the same
        way; the server keeps the atoms while the connection is open. Null when it cannot. X
        errors no longer end the process from then on, as in an application. */
    _XDisplay* openPreparedDisplay (const char* name);

    /** Where tests write images and other artefacts for review. */
    juce::File outputFolder();

    /** Keeps every line written to JUCE's log while it lives, from any thread. */
    class LogRecorder : private juce::Logger
    {
    public:
        LogRecorder();
        ~LogRecorder() override;

        /** The lines that hold this text; clears the record. */
        juce::StringArray take (const juce::String& text);

        /** The lines recorded so far that hold this text and were written on the message thread. */
        juce::StringArray onMessageThread (const juce::String& text);

    private:
        void logMessage (const juce::String& message) override;

        juce::Logger* previous;
        std::mutex lock;
        juce::StringArray recorded, recordedOnMessageThread;
    };

    /** A deadline that only catches a hang: unless dismissed first, it runs `onHang` (say, to
        let go of a request the stand-in holds) on a thread of its own once `timeoutMs` have
        passed. A test asserts on `fired`, never on how long something took. */
    class HangGuard
    {
    public:
        HangGuard (int timeoutMs, std::function<void()> onHang);
        ~HangGuard();

        /** Ends the guard; true when it had fired already. */
        bool fired();

    private:
        std::mutex lock;
        std::condition_variable wake;
        bool dismissed = false, hasFired = false;
        std::thread watcher;  // last: starts once the rest is built
    };

    /** A stand-in backend on a free port for the length of one test. */
    class BackendTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        juce::String baseUrl() const { return backend->baseUrl(); }

        /** How SetUp makes the backend; a fixture may change them first (the demo catalogue). */
        standin::Backend::Options backendOptions;
        std::unique_ptr<standin::Backend> backend;
    };
}
