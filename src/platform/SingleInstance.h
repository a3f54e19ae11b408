#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <thread>

namespace platform
{
    /** Hands a later launch's command line to the running instance, over a local
        socket that only the user can reach. */
    namespace SingleInstance
    {
        /** The socket of the running instance for this user: in the runtime folder, or in a
            short private folder of the user's in /tmp when there is none or when the path would
            not fit a socket address. An empty File when no such folder can be had. */
        juce::File socketFile();

        /** Sends the command line to a running instance; true when one took it. */
        bool sendToRunningInstance (const juce::String& commandLine, const juce::File& socket = socketFile());

        enum class Launch
        {
            instance,    // this process is the user's one instance
            handedOver,  // a running instance took the command line; this process ends
            failed       // an instance holds the lock but never answered in time; this process ends
        };

        /** Decides what this launch is. A per-user lock beside the socket, taken before
            anything listens and held until the process ends, makes exactly one of any number
            of launches at the same moment the instance; every other one hands its command
            line over, waiting at most waitMs while the instance is still starting. Without a
            socket (an empty File) the launch is the instance. */
        Launch claimOrHandOver (const juce::String& commandLine, const juce::File& socket = socketFile(),
                                int waitMs = 10000);

        /** The running instance's end: receives command lines on its own thread and hands
            each to the callback there (the receiver moves it to the message thread). */
        class Listener
        {
        public:
            using Callback = std::function<void (const juce::String&)>;

            explicit Listener (Callback callback, const juce::File& socket = socketFile());
            ~Listener();

            /** False when the socket could not be opened (another instance holds it). */
            bool isListening() const { return listenSocket >= 0; }

        private:
            void run();

            Callback onCommandLine;
            juce::File socketPath;
            int listenSocket = -1;
            int wakePipe[2] { -1, -1 };
            std::thread thread;

            JUCE_DECLARE_NON_COPYABLE (Listener)
        };
    }
}
