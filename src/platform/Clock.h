#pragma once

#include <functional>
#include <vector>

namespace platform
{
    /** The time every animation, approach and delayed step reads, the interface's and the
        catalogue's retries alike. The application runs on the system clock; tests install a
        SteppedClock and move time by hand, so a timeline or a pause can be checked at an exact
        millisecond without sleeping. */
    class Clock
    {
    public:
        virtual ~Clock() = default;

        /** Milliseconds, at sub-millisecond resolution; only differences matter. */
        virtual double nowMs() = 0;

        /** Runs the function once, on the message thread, after this many milliseconds. */
        virtual void callAfterDelay (int milliseconds, std::function<void()> function) = 0;

        /** The clock in use: the system clock unless a SteppedClock is installed. */
        static Clock& get();

        /** What stands in for the display refresh when a stepped clock moves: the animations
            register it when they first attach to a display, so this layer needs no graphics. */
        static void setDisplayRefresh (void (*refresh)());

    protected:
        static Clock* installed;
        static void (*displayRefresh)();
    };

    /** The high-resolution millisecond counter and juce::Timer::callAfterDelay. */
    class SystemClock final : public Clock
    {
    public:
        double nowMs() override;
        void callAfterDelay (int milliseconds, std::function<void()> function) override;
    };

    /** A clock that only moves when told to. While one exists it is the clock in use.
        Moving it runs the delayed steps that come due, in time order, each at its own
        moment, and gives every display-refresh updater a frame at each of those moments
        and at the end, as the display refresh would. */
    class SteppedClock final : public Clock
    {
    public:
        SteppedClock();
        ~SteppedClock() override;

        double nowMs() override { return now; }
        void callAfterDelay (int milliseconds, std::function<void()> function) override;

        /** Moves time forward by this many milliseconds. */
        void advance (double milliseconds);

        /** When each delayed step not yet run comes due, in the order they were asked for. */
        std::vector<double> dueTimes() const;

    private:
        struct Pending
        {
            double due;
            unsigned long order;
            std::function<void()> function;
        };

        double now = 0.0;
        unsigned long scheduled = 0;
        std::vector<Pending> pending;
        Clock* previous;
    };
}
