#include "Worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform
{
namespace
{
    /** The workers' threads. Never destroyed: a worker that ends while the process exits
        still finds it. */
    struct Registry
    {
        std::mutex lock;
        std::condition_variable ended;
        std::list<std::thread> running;
        // Done with their work but maybe still tearing down (thread-local storage, the C
        // libraries' per-thread state): joined by the next launch or stop, so that none is
        // left half-gone when the process exits.
        std::vector<std::thread> finished;
        bool stopped = false;
    };

    Registry& registry()
    {
        static auto* workers = new Registry();
        return *workers;
    }

    bool workersStopped()
    {
        auto& workers = registry();
        const std::lock_guard<std::mutex> scope (workers.lock);
        return workers.stopped;
    }

    void join (std::vector<std::thread>& threads)
    {
        for (auto& thread : threads)
            thread.join();
    }
}

bool launchWorker (std::function<void()> work)
{
    auto& workers = registry();
    std::vector<std::thread> done;
    {
        const std::lock_guard<std::mutex> scope (workers.lock);
        if (workers.stopped)
            return false;
        done.swap (workers.finished);

        // The thread is stored under the lock it takes to hand itself over when it ends.
        const auto self = workers.running.emplace (workers.running.end());
        try
        {
            *self = std::thread ([work = std::move (work), self, &workers]() mutable {
                work();
                work = nullptr;  // what it captured goes before the worker counts as ended
                const std::lock_guard<std::mutex> ending (workers.lock);
                workers.finished.push_back (std::move (*self));
                workers.running.erase (self);
                workers.ended.notify_all();
            });
        }
        catch (const std::system_error&)
        {
            workers.running.erase (self);
            join (done);
            return false;
        }
    }
    join (done);
    return true;
}

bool stopWorkers (int timeoutMs)
{
    auto& workers = registry();
    std::vector<std::thread> done;
    bool allEnded = false;
    {
        std::unique_lock<std::mutex> scope (workers.lock);
        workers.stopped = true;
        allEnded = workers.ended.wait_for (scope, std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs),
                                           [&] { return workers.running.empty(); });
        done.swap (workers.finished);
    }
    join (done);
    return allEnded;
}

void stopWorkersBeforeExit (int timeoutMs, int exitCode, const std::function<void()>& beforeEnding)
{
    if (stopWorkers (timeoutMs))
        return;

    if (beforeEnding)
        beforeEnding();

    // A worker still runs (a network read, say): what it uses must outlive it, so nothing
    // is destroyed at all.
    std::fflush (nullptr);
    std::_Exit (exitCode);
}

struct WorkQueue::State
{
    struct Job
    {
        std::function<void()> run, ifNotRun;
    };

    explicit State (int limit) : maxWorkers (limit) {}

    /** The next job for a worker; empty when none is left, and the worker then counts as gone.
        Once the workers are stopped (at quit) no waiting job runs: each takes its "not run" path,
        so that none outlasts the stop's bound. */
    std::function<void()> next()
    {
        const bool stopped = workersStopped();
        std::deque<Job> notRun;
        {
            const std::lock_guard<std::mutex> scope (lock);
            if (! jobs.empty() && ! stopped)
            {
                auto job = std::move (jobs.front().run);
                jobs.pop_front();
                return job;
            }
            --workers;
            notRun.swap (jobs);
        }
        tellNotRun (notRun);
        return {};
    }

    static void tellNotRun (std::deque<Job>& notRun)
    {
        for (auto& job : notRun)
            if (job.ifNotRun)
                job.ifNotRun();
    }

    const int maxWorkers;
    std::mutex lock;
    std::deque<Job> jobs;
    int workers = 0;
};

WorkQueue::WorkQueue (int maxWorkers) : state (std::make_shared<State> (maxWorkers)) {}

WorkQueue::~WorkQueue() = default;

void WorkQueue::add (std::function<void()> job, std::function<void()> ifNotRun)
{
    {
        const std::lock_guard<std::mutex> scope (state->lock);
        state->jobs.push_back ({ std::move (job), std::move (ifNotRun) });
        if (state->workers >= state->maxWorkers)
            return;
        ++state->workers;
    }

    if (launchWorker ([state = state] { while (auto job = state->next()) job(); }))
        return;

    // No new worker: the waiting jobs are left to one that runs, or, with none, not run.
    std::deque<State::Job> orphans;
    {
        const std::lock_guard<std::mutex> scope (state->lock);
        if (--state->workers == 0)
            orphans.swap (state->jobs);
    }
    State::tellNotRun (orphans);
}
}
