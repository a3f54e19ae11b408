#include "Worker.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform
{
bool launchWorker (std::function<void()> work)
{
    try
    {
        std::thread (std::move (work)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

struct WorkQueue::State
{
    struct Job
    {
        std::function<void()> run, ifNotRun;
    };

    explicit State (int limit) : maxWorkers (limit) {}

    /** The next job for a worker; empty when none is left, and the worker then counts as gone. */
    std::function<void()> next()
    {
        const std::lock_guard<std::mutex> scope (lock);
        if (jobs.empty())
        {
            --workers;
            return {};
        }
        auto job = std::move (jobs.front().run);
        jobs.pop_front();
        return job;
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
    for (auto& orphan : orphans)
        if (orphan.ifNotRun)
            orphan.ifNotRun();
}
}
