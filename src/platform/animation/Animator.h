#pragma once

#include "platform/Clock.h"
#include "Easings.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vkanim
{
    /** One running animation: a handle that copies share. It does nothing until it is started and
        an updater advances it; removed from its updater it stops where it is, so whatever its value
        callback last set stays as it is. */
    class Animator
    {
    public:
        /** Starts the animation now, on the clock in use. Its start callback runs at the first update. */
        void start();

        /** Whether an update has reached the end of the animation. */
        bool isComplete() const;

        double getDurationMs() const;

        /** Advances the animation to this time; returns whether it is still to be updated. */
        bool update (double nowMs);

        bool operator== (const Animator& other) const { return state == other.state; }
        bool operator!= (const Animator& other) const { return state != other.state; }

    private:
        friend class ValueAnimatorBuilder;
        friend class AnimatorUpdater;

        struct State;
        explicit Animator (std::shared_ptr<State> s) : state (std::move (s)) {}

        std::shared_ptr<State> state;
    };

    /** Builds a value animator: after each update its value callback receives the eased progress,
        from 0 at the start to exactly 1 at the end. */
    class ValueAnimatorBuilder
    {
    public:
        ValueAnimatorBuilder withDurationMs (double milliseconds) const;
        ValueAnimatorBuilder withEasing (std::function<float (float)> easing) const;
        ValueAnimatorBuilder withValueChangedCallback (std::function<void (float)> callback) const;
        ValueAnimatorBuilder withOnStartCallback (std::function<void()> callback) const;
        ValueAnimatorBuilder withOnCompleteCallback (std::function<void()> callback) const;

        Animator build() const;

    private:
        double durationMs = 300.0;
        std::function<float (float)> easing;
        std::function<void (float)> onValueChanged;
        std::function<void()> onStart, onComplete;
    };

    /** Advances a set of animators together. It holds them weakly: an animator that nobody keeps
        any more is dropped, and so is one that has completed. */
    class AnimatorUpdater
    {
    public:
        virtual ~AnimatorUpdater() = default;

        virtual void addAnimator (const Animator& animator);
        void removeAnimator (const Animator& animator);

        /** Advances every animator to the clock's present time. */
        void update();

        /** Advances every animator to this time. */
        void update (double nowMs);

    protected:
        bool isIdle() const { return animators.empty(); }

    private:
        std::vector<std::weak_ptr<Animator::State>> animators;
    };

    /** An updater that advances its animators on every display refresh of the window showing
        its component. It is attached to the display refresh only from the start of an animation
        until its animators have ended: however many components a window holds, those at rest
        cost its frames nothing. */
    class VBlankAnimatorUpdater : public AnimatorUpdater,
                                  private juce::AsyncUpdater
    {
    public:
        /** The component must outlive the updater. */
        explicit VBlankAnimatorUpdater (juce::Component* component);
        ~VBlankAnimatorUpdater() override;

        void addAnimator (const Animator& animator) override;

        /** How many updaters are attached to the display refresh now. */
        static size_t attachedCount();

        /** A display refresh for every attached updater at once, at the clock's present time,
            whether or not its component is shown; the stepped clock uses it to stand in for the
            display. */
        static void refreshAll();

    private:
        void frame();
        void handleAsyncUpdate() override;
        void detach();

        juce::Component& component;
        std::unique_ptr<juce::VBlankAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE (VBlankAnimatorUpdater)
    };

    /** Puts a new animation in a slot that holds at most one animation of the same value: the one
        it held is removed from the updater (stopping where it is), the new one is added and started. */
    void replaceAnimation (AnimatorUpdater& updater, std::optional<Animator>& slot, Animator animation);
}
