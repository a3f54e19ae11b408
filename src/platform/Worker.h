#pragma once

#include <functional>
#include <memory>

namespace platform
{
    /** Runs the function once on a new thread and returns at once; false when no thread
        could be started or the workers have been stopped. The thread is joined by a later
        launch or by the stop. This takes the place of juce::Thread::launch, whose
        7.0.5 version lets the new thread delete itself while the launching thread is
        still unlocking a mutex inside that thread object: a worker that finishes at once
        (nothing to do) turns that into a use after free. */
    bool launchWorker (std::function<void()> work);

    /** At quit, before what workers use goes away: refuses new workers (launchWorker then
        gives false) and waits until the running ones have ended, at most timeoutMs. False
        when some are still running then. */
    bool stopWorkers (int timeoutMs);

    /** How long the end of a process waits for running workers. */
    constexpr int workerStopTimeoutMs = 3000;

    /** At the end of a process, before JUCE shuts down and the statics go: stops the workers
        as stopWorkers does; when some still run after timeoutMs, ends the process at once with
        exitCode (output flushed), destroying nothing that they may still use; `beforeEnding`
        is called first, for what must not be lost then. */
    void stopWorkersBeforeExit (int timeoutMs, int exitCode, const std::function<void()>& beforeEnding = {});

    /** Runs jobs on at most a fixed number of workers, in the order they were added. A
        worker is started only while jobs wait and ends when none is left, so an idle queue
        holds no thread. */
    class WorkQueue
    {
    public:
        explicit WorkQueue (int maxWorkers);
        ~WorkQueue();

        /** Queues the job. When no worker can run it (none is running and none could be
            started), `ifNotRun` is called instead, on the calling thread. */
        void add (std::function<void()> job, std::function<void()> ifNotRun = {});

    private:
        struct State;
        std::shared_ptr<State> state;  // shared with the workers, which may outlive the queue

        WorkQueue (const WorkQueue&) = delete;
        WorkQueue& operator= (const WorkQueue&) = delete;
    };
}
