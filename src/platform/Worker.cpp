#include "Worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform
{
namespace
{
    /** The running workers. Never destroyed: a worker that ends while the process exits
        still finds it. */
    struct Registry
    {
        std::mutex lock;
        std::condition_variable ended;
        int running = 0;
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
}

bool launchWorker (std::function<void()> work)
{
    auto& workers = registry();
    {
        const std::lock_guard<std::mutex> scope (workers.lock);
        if (workers.stopped)
            return false;
        ++workers.running;
    }

    const auto finished = [&workers] {
        const std::lock_guard<std::mutex> scope (workers.lock);
        --workers.running;
        workers.ended.notify_all();
    };

    try
    {
        std::thread ([work = std::move (work), finished]() mutable {
            work();
            work = nullptr;  // what it captured goes before the worker counts as ended
            finished();
        }).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        finished();
        return false;
    }
}

bool stopWorkers (int timeoutMs)
{
    auto& workers = registry();
    std::unique_lock<std::mutex> scope (workers.lock);
    workers.stopped = true;
    return workers.ended.wait_for (scope, std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs), [&] { return workers.running == 0; });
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
