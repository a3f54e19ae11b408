/*
 * Picks the clock in use and implements both clocks. The system one defers to JUCE's counter and
 * timer. A SteppedClock is the installed clock for its lifetime and runs its queued steps only
 * when advanced.
 */
#include "Clock.h"

#include <juce_events/juce_events.h>
#include <algorithm>

namespace platform
{
Clock* Clock::installed = nullptr;
void (*Clock::displayRefresh)() = nullptr;

Clock& Clock::get()
{
    static SystemClock systemClock;
    return installed != nullptr ? *installed : systemClock;
}

double SystemClock::nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void SystemClock::callAfterDelay (int milliseconds, std::function<void()> function)
{
    juce::Timer::callAfterDelay (milliseconds, std::move (function));
}

void Clock::setDisplayRefresh (void (*refresh)())
{
    displayRefresh = refresh;
}

SteppedClock::SteppedClock() : previous (installed)
{
    installed = this;
}

SteppedClock::~SteppedClock()
{
    // Restores whatever was installed before, so stepped clocks nest when destroyed in reverse
    // order.
    installed = previous;
}

void SteppedClock::callAfterDelay (int milliseconds, std::function<void()> function)
{
    // Example: at now 100, two 50 ms delays both come due at 150 and run in the order asked; a
    // negative delay counts as zero.
    pending.push_back ({ now + std::max (0, milliseconds), scheduled++, std::move (function) });
}

void SteppedClock::advance (double milliseconds)
{
    const auto target = now + milliseconds;

    for (;;)
    {
        auto next = std::min_element (pending.begin(), pending.end(), [] (const Pending& a, const Pending& b)
        {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });

        if (next == pending.end() || next->due > target)
            break;

        // Taken out and erased before it runs, so a step that schedules more cannot disturb the
        // search, and a new step due by target runs in this same advance.
        auto function = std::move (next->function);
        now = std::max (now, next->due);
        pending.erase (next);

        if (displayRefresh != nullptr)
            displayRefresh();
        function();
    }

    now = target;
    if (displayRefresh != nullptr)
        displayRefresh();
}

std::vector<double> SteppedClock::dueTimes() const
{
    std::vector<double> times;
    for (const auto& step : pending)
        times.push_back (step.due);
    return times;
}
}
