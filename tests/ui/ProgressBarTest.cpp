/*
 * Checks a progress bar whose fill eases toward its target, whose text reads the target, and whose
 * paint splits fill and text colours at the fill's edge. The easing tests move a stepped clock and
 * then call timerCallback by hand, so each tick sees exactly the elapsed time. startInterpolate is
 * called after progress is set, and it starts from whatever displayedProgress shows. The text and
 * paint tests set progress and displayedProgress directly, then read getText or the pixels of an
 * image painted over black.
 */
#include "KitTestSupport.h"
#include "ui/ProgressBar.h"

#include <cmath>

using kittest::colourNear;

namespace
{
    /** Advances the clock and gives the bar the tick its 1 ms timer would. */
    void tickAt (platform::SteppedClock& clock, ProgressBar& bar, double milliseconds)
    {
        // The clock moves first, so the callback sees the whole step of elapsed time.
        clock.advance (milliseconds);
        bar.timerCallback();
    }
}

TEST (ProgressBar, ApproachesTheTargetAndArrivesExactlyAtTheEnd)
{
    platform::SteppedClock clock;
    ProgressBar bar;
    bar.progress = 0.4f;
    bar.startInterpolate();
    EXPECT_TRUE (bar.isTimerRunning());

    tickAt (clock, bar, 35.0);
    // At 35 ms the bar has covered 1 - e^-1 of the way: 0.4 x 0.632 = 0.2528. This makes the
    // curve's time constant 35 ms.
    EXPECT_NEAR (bar.displayedProgress, 0.4 * (1.0 - std::exp (-1.0)), 1.0e-5);
    EXPECT_NEAR (bar.displayedProgress, 0.2528f, 1.0e-4f);

    // 140 ms more makes 175 ms, or five time constants. That is about 99.3 % of the way, yet the
    // timer still runs.
    tickAt (clock, bar, 140.0);
    EXPECT_NEAR (bar.displayedProgress, 0.4 * (1.0 - std::exp (-5.0)), 1.0e-5);
    EXPECT_TRUE (bar.isTimerRunning());

    // At 350 ms the approach ends: the value lands on the exact target rather than a near value,
    // and the timer stops.
    tickAt (clock, bar, 175.0);
    EXPECT_EQ (bar.displayedProgress, 0.4f);
    EXPECT_FALSE (bar.isTimerRunning());
}

TEST (ProgressBar, ANewTargetMidwayStartsFromTheShownValue)
{
    platform::SteppedClock clock;
    ProgressBar bar;
    bar.progress = 0.4f;
    bar.startInterpolate();
    tickAt (clock, bar, 100.0);
    // After 100 ms the fill shows about 0.4 x (1 - e^(-100/35)) ≈ 0.377.
    const auto shown = bar.displayedProgress;

    bar.progress = 0.9f;
    bar.startInterpolate();
    EXPECT_TRUE (bar.isTimerRunning());
    // The new approach starts from the shown value, not from the old target 0.4, so the fill does
    // not jump.
    EXPECT_EQ (bar.fromProgress, shown);
    EXPECT_EQ (bar.toProgress, 0.9f);

    tickAt (clock, bar, 35.0);
    EXPECT_NEAR (bar.displayedProgress, shown + (0.9 - shown) * (1.0 - std::exp (-1.0)), 1.0e-5);
    tickAt (clock, bar, 300.0);
    EXPECT_TRUE (bar.isTimerRunning()) << "the new approach lasts its own 0.35 s";
    // The last 15 ms bring the new approach to 350 ms, where the fill lands exactly on 0.9 and the
    // timer stops.
    tickAt (clock, bar, 15.0);
    EXPECT_EQ (bar.displayedProgress, 0.9f);
    EXPECT_FALSE (bar.isTimerRunning());

    // A reset empties the fill along the same curve.
    bar.progress = 0.0f;
    bar.startInterpolate();
    tickAt (clock, bar, 35.0);
    // Falling from 0.9 to 0, one time constant leaves e^-1 of the distance, about 0.331.
    EXPECT_NEAR (bar.displayedProgress, 0.9 * std::exp (-1.0), 1.0e-5);
}

TEST (ProgressBar, DownloadingShowsTheTargetPercentage)
{
    ProgressBar bar;
    struct Case { const char* label; float progress; const char* text; };
    // These cases require the ": N%" suffix for the exact label "Downloading" and none for a
    // lowercase label, a longer label or another word. 0.405 must read 40, and 53 / 100 must read
    // 53 even though its float falls just under.
    for (const auto& c : { Case { "Downloading", 0.405f, "Downloading: 40%" },
                           Case { "Downloading", 1.0f, "Downloading: 100%" },
                           Case { "Downloading", 0.0f, "Downloading: 0%" },
                           Case { "Downloading", 53 / 100.0f, "Downloading: 53%" },   // just under 53 in float
                           Case { "Downloading", 59 / 100.0f, "Downloading: 59%" },
                           Case { "downloading", 0.5f, "downloading" },
                           Case { "Downloading update...", 0.5f, "Downloading update..." },
                           Case { "Installing", 0.5f, "Installing" } })
    {
        bar.label = c.label;
        bar.progress = c.progress;
        EXPECT_EQ (bar.getText(), c.text);
    }

    // Every whole percent from 0 to 100, turned into a float by the same division, must read back
    // as itself.
    for (int percent = 0; percent <= 100; ++percent)
    {
        bar.label = "Downloading";
        bar.progress = (float) percent / 100.0f;
        EXPECT_EQ (bar.getText(), "Downloading: " + juce::String (percent) + "%");
    }
}

TEST (ProgressBar, FillEdgeAndBlackTextOverTheFill)
{
    ProgressBar bar;
    bar.setSize (200, 30);
    bar.label = "Downloading";
    bar.progress = 0.9f;            // the text reads the target
    bar.displayedProgress = 0.5f;   // the fill shows this

    const auto image = kittest::paintAndSave (bar, juce::Colours::black, "progress-half");

    // s = 3b - W = -194; the fill's left edge is s + (b - s) * 0.5 = -96 and its width 196: right edge at x = 100.
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 5), juce::Colours::white)) << "fill";
    // Pixels 99 and 100 on one row straddle the fill's right edge at x = 100.
    EXPECT_TRUE (colourNear (image.getPixelAt (99, 8), juce::Colours::white));
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 8), juce::Colour (0xff3d3d3d)));
    EXPECT_TRUE (colourNear (image.getPixelAt (195, 5), juce::Colour (0xff3d3d3d))) << "track";
    // The fill's left edge lies at -96, yet x = 0 keeps the border colour: the fill stays inside
    // the border.
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 15), juce::Colour (0xff3d3d3d))) << "border left of the fill";

    // Text "Downloading: 90%": black over the fill, white over the track and never black there.
    const juce::Rectangle<int> textOverFill (20, 6, 79, 18), textOverTrack (102, 6, 78, 18);
    // A red channel under 40 somewhere over the fill shows that the text turns black there.
    EXPECT_LT (kittest::redRange (image, textOverFill).getStart(), 40);
    EXPECT_GT (kittest::redRange (image, textOverTrack).getEnd(), 215);
    // Nothing over the track is darker than 0x3c, just below the track's 0x3d, so no black text
    // leaks past the fill's edge.
    EXPECT_GE (kittest::redRange (image, textOverTrack).getStart(), 0x3c);
}

TEST (ProgressBar, EmptyAndFlatBars)
{
    ProgressBar bar;
    bar.setSize (200, 30);
    bar.label = "Downloading";
    bar.progress = 0.5f;

    auto image = kittest::paintAndSave (bar, juce::Colours::black, "progress-empty");
    // With the displayed value at its starting 0, nothing darker than the track appears, and the
    // text, which reads 50 %, stays white.
    EXPECT_GE (kittest::redRange (image, { 8, 2, 184, 26 }).getStart(), 0x3c) << "at 0 only the track and the white text";
    EXPECT_GT (kittest::redRange (image, { 8, 2, 184, 26 }).getEnd(), 215);

    // Four pixels high with a 2-pixel border: no inner area, so no fill and no black text.
    bar.setSize (200, 4);
    // Even a full displayed value draws nothing here: 4 pixels minus a 2-pixel border on each side
    // leaves a height of 0.
    bar.displayedProgress = 1.0f;
    image = vktest::paintToImage (bar, juce::Colours::black);
    EXPECT_GE (kittest::redRange (image, { 10, 0, 180, 4 }).getStart(), 0x3c) << "no black text";
    // No pixel in this strip may differ from the track colour by more than 2.
    EXPECT_TRUE (kittest::inkBounds (image, juce::Colour (0xff3d3d3d), { 10, 0, 30, 4 }, 2).isEmpty()) << "no fill";
}
