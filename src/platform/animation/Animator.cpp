/*
 * Drives time-based animations. A builder copies its settings into fresh shared state, and an
 * Animator handle starts that state and advances it. Updaters hold the states weakly and advance
 * them together, dropping any that complete or that no handle keeps. The vblank updater attaches
 * to its component's display refresh only while it has animators, and detaches through an async
 * update once it is idle. Each attached updater is also listed statically, so refreshAll can run a
 * frame for all of them.
 */
#include "Animator.h"

#include <algorithm>

namespace vkanim
{
struct Animator::State
{
    double durationMs;
    std::function<float (float)> easing;
    std::function<void (float)> onValueChanged;
    std::function<void()> onStart, onComplete;

    // started gates progress, startReported makes onStart run once per start, and complete turns
    // later updates into no-ops until the next start.
    bool started = false, startReported = false, complete = false;
    double startMs = 0.0;
};

void Animator::start()
{
    state->started = true;
    state->startReported = false;
    state->complete = false;
    // This is the same clock the parameterless AnimatorUpdater::update reads.
    state->startMs = platform::Clock::get().nowMs();
}

bool Animator::isComplete() const
{
    return state->complete;
}

double Animator::getDurationMs() const
{
    return state->durationMs;
}

bool Animator::update (double nowMs)
{
    // The callbacks may drop the last other handle on this animator.
    const auto keepAlive = state;
    auto& s = *keepAlive;

    if (s.complete)
        return false;

    // Not started yet: it stays registered (true), but no callback runs.
    if (! s.started)
        return true;

    if (! s.startReported)
    {
        s.startReported = true;

        if (s.onStart)
            s.onStart();
    }

    // Example: a start at 1000 with duration 300 gives 0.5 at 1150, and 1400 clamps to 1. A zero
    // or negative duration finishes at the first update.
    const auto linear = s.durationMs > 0.0 ? std::clamp ((nowMs - s.startMs) / s.durationMs, 0.0, 1.0) : 1.0;
    const auto finished = linear >= 1.0;

    if (s.onValueChanged)
        s.onValueChanged (finished ? 1.0f : (s.easing ? s.easing ((float) linear) : (float) linear));

    if (! finished)
        return true;

    // This is set before onComplete runs, so an update reached from inside that callback returns
    // false at once.
    s.complete = true;

    if (s.onComplete)
        s.onComplete();

    return false;
}

//==============================================================================
ValueAnimatorBuilder ValueAnimatorBuilder::withDurationMs (double milliseconds) const
{
    // Each with… method returns a changed copy, leaving this builder usable as a template.
    auto copy = *this;
    copy.durationMs = milliseconds;
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withEasing (std::function<float (float)> newEasing) const
{
    auto copy = *this;
    copy.easing = std::move (newEasing);
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withValueChangedCallback (std::function<void (float)> callback) const
{
    auto copy = *this;
    copy.onValueChanged = std::move (callback);
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withOnStartCallback (std::function<void()> callback) const
{
    auto copy = *this;
    copy.onStart = std::move (callback);
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withOnCompleteCallback (std::function<void()> callback) const
{
    auto copy = *this;
    copy.onComplete = std::move (callback);
    return copy;
}

Animator ValueAnimatorBuilder::build() const
{
    // Each build makes new state, so two animators from one builder run independently.
    auto state = std::make_shared<Animator::State>();
    state->durationMs = durationMs;
    state->easing = easing;
    state->onValueChanged = onValueChanged;
    state->onStart = onStart;
    state->onComplete = onComplete;
    return Animator (std::move (state));
}

//==============================================================================
void AnimatorUpdater::addAnimator (const Animator& animator)
{
    // States are compared, so copies of one handle count as the same animator and are registered
    // once.
    const auto alreadyThere = std::any_of (animators.begin(), animators.end(), [&] (const auto& weak)
    {
        return weak.lock() == animator.state;
    });

    if (! alreadyThere)
        animators.push_back (animator.state);
}

void AnimatorUpdater::removeAnimator (const Animator& animator)
{
    // Expired entries are swept out in the same pass.
    animators.erase (std::remove_if (animators.begin(), animators.end(), [&] (const auto& weak)
                                     {
                                         auto locked = weak.lock();
                                         return locked == nullptr || locked == animator.state;
                                     }),
                     animators.end());
}

void AnimatorUpdater::update()
{
    update (platform::Clock::get().nowMs());
}

void AnimatorUpdater::update (double nowMs)
{
    // A callback may add or remove animators of this updater: walk a snapshot, and only
    // advance what is still registered when its turn comes.
    const auto snapshot = animators;

    for (const auto& weak : snapshot)
    {
        auto animator = weak.lock();

        if (animator == nullptr)
            continue;

        // This checks the live list, because an earlier animator's callback may have removed this
        // one; it is then skipped.
        const auto stillHere = std::any_of (animators.begin(), animators.end(), [&] (const auto& w)
        {
            return w.lock() == animator;
        });

        // A completed animator (update returned false) is removed; the temporary handle only wraps
        // the locked state.
        if (stillHere && ! Animator (animator).update (nowMs))
            removeAnimator (Animator (animator));
    }

    // This drops entries whose animators expired, including any that expired during the walk.
    animators.erase (std::remove_if (animators.begin(), animators.end(), [] (const auto& w) { return w.expired(); }),
                     animators.end());
}

//==============================================================================
namespace
{
    std::vector<VBlankAnimatorUpdater*>& attachedUpdaters()
    {
        static std::vector<VBlankAnimatorUpdater*> updaters;
        return updaters;
    }
}

VBlankAnimatorUpdater::VBlankAnimatorUpdater (juce::Component* c) : component (*c) {}

VBlankAnimatorUpdater::~VBlankAnimatorUpdater()
{
    detach();
}

void VBlankAnimatorUpdater::addAnimator (const Animator& animator)
{
    AnimatorUpdater::addAnimator (animator);

    // This is the first animator since the updater went idle: it attaches to the vblank, joins the
    // static list and hands refreshAll to the clock.
    if (attachment == nullptr)
    {
        attachment = std::make_unique<juce::VBlankAttachment> (&component, [this] { frame(); });
        attachedUpdaters().push_back (this);
        platform::Clock::setDisplayRefresh (&VBlankAnimatorUpdater::refreshAll);
    }
}

void VBlankAnimatorUpdater::frame()
{
    update();

    // Not detached here: this runs inside the attachment's own callback.
    if (isIdle())
        triggerAsyncUpdate();
}

// This checks again, because an animator may have been added between the frame and this call.
void VBlankAnimatorUpdater::handleAsyncUpdate()
{
    if (isIdle())
        detach();
}

void VBlankAnimatorUpdater::detach()
{
    if (attachment == nullptr)
        return;

    // Dropping the attachment stops the frames, and leaving the list keeps refreshAll from
    // reaching this updater.
    attachment.reset();
    auto& updaters = attachedUpdaters();
    updaters.erase (std::remove (updaters.begin(), updaters.end(), this), updaters.end());
}

size_t VBlankAnimatorUpdater::attachedCount()
{
    return attachedUpdaters().size();
}

void VBlankAnimatorUpdater::refreshAll()
{
    // A frame may delete components and with them their updaters, or start animations.
    const auto snapshot = attachedUpdaters();

    for (auto* updater : snapshot)
    {
        const auto& updaters = attachedUpdaters();

        // This is checked against the live list, so an updater destroyed during an earlier frame
        // is never called.
        if (std::find (updaters.begin(), updaters.end(), updater) != updaters.end())
            updater->frame();
    }
}

//==============================================================================
void replaceAnimation (AnimatorUpdater& updater, std::optional<Animator>& slot, Animator animation)
{
    // The old animation is removed but not completed: its value stays wherever its last callback
    // left it.
    if (slot.has_value())
        updater.removeAnimator (*slot);

    slot = std::move (animation);
    updater.addAnimator (*slot);
    // The start time is read here, and onStart waits for the updater's next advance.
    slot->start();
}
}
