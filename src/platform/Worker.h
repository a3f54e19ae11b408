#pragma once

#include <functional>
#include <memory>

namespace platform
{
    /** Runs the function once on a new detached thread and returns at once; false when
        no thread could be started or the workers have been stopped. This takes the place of juce::Thread::launch, whose
        7.0.5 version lets the new thread delete itself while the launching thread is
        still unlocking a mutex inside that thread object: a worker that finishes at once
        (nothing to do) turns that into a use after free. */
    bool launchWorker (std::function<void()> work);

    /** At quit, before what workers use goes away: refuses new workers (launchWorker then
        gives false) and waits until the running ones have ended, at most timeoutMs. False
        when some are still running then. */
    bool stopWorkers (int timeoutMs);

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
