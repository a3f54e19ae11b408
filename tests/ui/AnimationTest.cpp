/*
 * Checks the easings against sampled points of exact cubic Bézier curves, and the animators
 * against a test clock that moves only when a test advances it. Most animator tests build an
 * animator with ValueAnimatorBuilder, register it with an updater directly or through
 * replaceAnimation and an optional slot, then alternate clock.advance with update and check what
 * reached the value callback. While a SteppedClock lives, Clock::get returns it. The last test
 * shows a real window instead, so the display refresh drives the updater.
 */
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "platform/animation/Animator.h"

using namespace vkanim;
using platform::Clock;
using platform::SteppedClock;

namespace
{
    // One curve's control points, as passed to createCubicBezier, with points sampled on it.
    struct Reference
    {
        float x1, y1, x2, y2;
        // Each x lies strictly between 0 and 1; the ends are checked separately.
        std::vector<std::pair<float, float>> points;   // x, y of the exact curve
    };

    // Values of each curve solved to double precision by bisection, outside this code.
    const std::vector<Reference> curves {
        { 0.0f, 0.0f, 0.58f, 1.0f, { { 0.1f, 0.160572154f }, { 0.25f, 0.378138131f }, { 0.5f, 0.684643187f },
                                     { 0.75f, 0.906535349f }, { 0.9f, 0.98297339f }, { 0.99f, 0.999813147f } } },
        { 0.33f, 1.0f, 0.68f, 1.0f, { { 0.1f, 0.272092385f }, { 0.5f, 0.872201748f }, { 0.9f, 0.998900096f } } },
        { 0.12f, 0.0f, 0.39f, 0.0f, { { 0.1f, 0.009916973f }, { 0.5f, 0.300376418f }, { 0.9f, 0.84016582f },
                                      { 0.99f, 0.983646338f } } },
        { 0.25f, 1.0f, 0.5f, 1.0f, { { 0.25f, 0.688589792f }, { 0.75f, 0.993944729f } } },
    };
}

TEST (Easings, CubicBezierFollowsTheExactCurve)
{
    for (const auto& c : curves)
    {
        const auto easing = Easings::createCubicBezier (c.x1, c.y1, c.x2, c.y2);
        // The ends are compared exactly, not within a tolerance.
        EXPECT_EQ (easing (0.0f), 0.0f);
        EXPECT_EQ (easing (1.0f), 1.0f);

        // A tolerance of 2.0e-6 is about 17 float steps near 1.0, where a step is about 1.2e-7.
        for (auto [x, y] : c.points)
            EXPECT_NEAR (easing (x), y, 2.0e-6) << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2 << " at " << x;
    }
}

TEST (Easings, EaseOutIsTheCssCurve)
{
    const auto easeOut = Easings::createEaseOut();
    const auto reference = Easings::createCubicBezier (0.0f, 0.0f, 0.58f, 1.0f);

    // A step of 1/64 is exact in binary, so x reaches exactly 1.0; that gives 65 samples, and each
    // must equal the general curve bit for bit.
    for (float x = 0.0f; x <= 1.0f; x += 1.0f / 64.0f)
        EXPECT_EQ (easeOut (x), reference (x));

    // 50/170 is the point an InputBox hover reaches after 50 ms of its 170 ms timeline.
    EXPECT_NEAR (easeOut (50.0f / 170.0f), 0.437440579f, 2.0e-6);
}

TEST (Animator, RunsOnTheSteppedClockAndEndsExactlyAtOne)
{
    SteppedClock clock;
    AnimatorUpdater updater;
    std::vector<float> values;
    int starts = 0, completions = 0;

    // No easing is set, so the value is linear in elapsed time.
    auto animator = ValueAnimatorBuilder()
                        .withDurationMs (200.0)
                        .withValueChangedCallback ([&] (float v) { values.push_back (v); })
                        .withOnStartCallback ([&] { ++starts; })
                        .withOnCompleteCallback ([&] { ++completions; })
                        .build();

    updater.addAnimator (animator);
    // The animator is registered but not started, so an update delivers no value.
    updater.update();
    EXPECT_TRUE (values.empty()) << "nothing happens before start";

    animator.start();
    // Trace: 50 of 200 ms gives 0.25; after 100 more, 150/200 gives 0.75; after 100 more, 250 ms
    // is past the end and gives exactly 1.
    clock.advance (50.0);
    updater.update();
    clock.advance (100.0);
    updater.update();
    clock.advance (100.0);
    updater.update();
    // A second update after completion adds no value and no second completion, which the counts
    // below confirm.
    updater.update();

    ASSERT_EQ (values.size(), 3u);
    EXPECT_FLOAT_EQ (values[0], 0.25f);   // no easing: linear
    EXPECT_FLOAT_EQ (values[1], 0.75f);
    EXPECT_EQ (values[2], 1.0f);
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (completions, 1);
    EXPECT_TRUE (animator.isComplete());
}

TEST (Animator, RemovedMidwayStopsWhereItIs)
{
    SteppedClock clock;
    AnimatorUpdater updater;
    float value = 0.0f;

    std::optional<Animator> slot;
    // No start call follows, yet the value moves, so replaceAnimation both registers and starts
    // the animator it puts in the slot.
    replaceAnimation (updater, slot, ValueAnimatorBuilder()
                                         .withDurationMs (100.0)
                                         .withEasing (Easings::createEaseOut())
                                         .withValueChangedCallback ([&] (float v) { value = v; })
                                         .build());
    clock.advance (30.0);
    updater.update();
    const auto reached = value;
    EXPECT_GT (reached, 0.0f);
    EXPECT_LT (reached, 1.0f);

    // After removal, later updates leave the value at the point already reached, and the animator
    // never counts as complete.
    updater.removeAnimator (*slot);
    clock.advance (200.0);
    updater.update();
    EXPECT_EQ (value, reached);
    EXPECT_FALSE (slot->isComplete());
}

TEST (Animator, ReplacingAnAnimationStopsTheOldOneAndDroppedOnesAreForgotten)
{
    SteppedClock clock;
    AnimatorUpdater updater;
    int oldCalls = 0, newCalls = 0, droppedCalls = 0;

    std::optional<Animator> slot;
    replaceAnimation (updater, slot, ValueAnimatorBuilder().withDurationMs (100.0)
                                         .withValueChangedCallback ([&] (float) { ++oldCalls; }).build());
    clock.advance (10.0);
    updater.update();
    // The old animator had one update at 10 ms; after replacement only the new one receives
    // values.
    replaceAnimation (updater, slot, ValueAnimatorBuilder().withDurationMs (100.0)
                                         .withValueChangedCallback ([&] (float) { ++newCalls; }).build());
    {
        // This animator is still registered and started when it is destroyed at the end of the
        // block, and the next update must skip it.
        auto dropped = ValueAnimatorBuilder().withValueChangedCallback ([&] (float) { ++droppedCalls; }).build();
        updater.addAnimator (dropped);
        dropped.start();
    }

    clock.advance (10.0);
    updater.update();
    EXPECT_EQ (oldCalls, 1);
    EXPECT_EQ (newCalls, 1);
    EXPECT_EQ (droppedCalls, 0) << "the updater holds animators weakly";
}

TEST (SteppedClock, RunsDelayedStepsInOrderWithAFrameBeforeEach)
{
    juce::Component host;
    host.setSize (10, 10);

    SteppedClock clock;
    VBlankAnimatorUpdater updater (&host);
    std::vector<juce::String> log;
    float value = 0.0f;

    std::optional<Animator> slot;
    replaceAnimation (updater, slot, ValueAnimatorBuilder().withDurationMs (100.0)
                                         .withValueChangedCallback ([&] (float v) { value = v; }).build());

    // This callback schedules another one 20 ms later from inside itself; it still runs at 80
    // within the same advance.
    clock.callAfterDelay (60, [&]
    {
        log.push_back ("60 at " + juce::String (clock.nowMs()) + " value " + juce::String (value, 2));
        clock.callAfterDelay (20, [&] { log.push_back ("80 at " + juce::String (clock.nowMs())); });
    });
    clock.callAfterDelay (40, [&] { log.push_back ("40 at " + juce::String (clock.nowMs())); });
    // This delay lies beyond the 100 ms advanced, so it never runs.
    clock.callAfterDelay (500, [&] { log.push_back ("late"); });

    clock.advance (100.0);
    // At 60 ms the linear value is 60/100, which shows a frame ran just before the callback.
    EXPECT_EQ (log, (std::vector<juce::String> { "40 at 40", "60 at 60 value 0.60", "80 at 80" }));
    EXPECT_EQ (value, 1.0f);
    EXPECT_EQ (clock.nowMs(), 100.0);
}

TEST (SteppedClock, IsTheClockInUseWhileItLives)
{
    // The address of the clock in use before the stepped one exists; it must be in use again once
    // the stepped clock is gone.
    auto& system = Clock::get();
    {
        SteppedClock clock;
        EXPECT_EQ (&Clock::get(), &clock);
    }
    EXPECT_EQ (&Clock::get(), &system);
}

TEST (VBlankAnimatorUpdater, TheDisplayRefreshDrivesItsAnimators)
{
    juce::Component window;
    vktest::DesktopWindow shown (window, { 100, 100, 50, 50 });
    VBlankAnimatorUpdater updater (&window);

    float value = 0.0f;
    std::optional<Animator> slot;
    replaceAnimation (updater, slot, ValueAnimatorBuilder().withDurationMs (60.0)
                                         .withValueChangedCallback ([&] (float v) { value = v; }).build());

    // No stepped clock exists here, so the 60 ms animation must finish in real time while
    // pumpUntil runs the message loop, for at most 5 s.
    EXPECT_TRUE (vktest::pumpUntil ([&] { return slot->isComplete(); }, 5000));
    EXPECT_EQ (value, 1.0f);
}
