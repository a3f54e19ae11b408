#pragma once

#include <functional>

namespace platform
{
    /** Runs the function once on a new detached thread and returns at once; false when
        no thread could be started. This takes the place of juce::Thread::launch, whose
        7.0.5 version lets the new thread delete itself while the launching thread is
        still unlocking a mutex inside that thread object: a worker that finishes at once
        (nothing to do) turns that into a use after free. */
    bool launchWorker (std::function<void()> work);
}
