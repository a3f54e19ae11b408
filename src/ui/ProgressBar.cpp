#include "ProgressBar.h"
#include "Fonts.h"
#include "TextLine.h"
#include "platform/Clock.h"

#include <cmath>

double ProgressBar::now()
{
    return platform::Clock::get().nowMs() * 0.001;
}

void ProgressBar::startInterpolate()
{
    toProgress = progress;
    fromProgress = displayedProgress;
    startTime = now();

    if (! isTimerRunning())
        startTimer (1);
}

void ProgressBar::timerCallback()
{
    const auto t = now() - startTime;

    if (t < duration)
    {
        displayedProgress = fromProgress + (toProgress - fromProgress) * (float) (1.0 - std::exp (-10.0 * t / duration));
    }
    else
    {
        displayedProgress = toProgress;
        stopTimer();
    }

    repaint();
}

juce::String ProgressBar::getText() const
{
    if (label != "Downloading")
        return label;

    // Owners set a whole percentage over 100, and 0.53f * 100 comes out just under 53: a
    // thousandth of a percent of slack keeps such values whole before the truncation.
    const auto percent = (int) std::trunc (progress * 100.0 + (progress < 0.0f ? -1.0e-3 : 1.0e-3));
    return label + ": " + juce::String (percent) + "%";
}

void ProgressBar::paint (juce::Graphics& g)
{
    static const auto font = Fonts::getJetBrainMono().withPointHeight (11.0f);

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto b = borderThickness;

    g.setColour (trackColour);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    const auto inset = (float) (int) b;
    const auto innerWidth = w - 2.0f * inset, innerHeight = h - 2.0f * inset;
    juce::Path inner;
    inner.addRoundedRectangle (inset, inset, innerWidth < 1.0f ? 0.0f : innerWidth, innerHeight < 1.0f ? 0.0f : innerHeight, 6.0f);

    // At 0 the fill's right edge lies on the inner area's left edge; at 1 it covers the area.
    const auto s = 3.0f * b - w;
    juce::Path fill;
    fill.addRoundedRectangle (s + (b - s) * displayedProgress, b, juce::jmax (0.0f, w - 2.0f * b), juce::jmax (0.0f, h - 2.0f * b), 6.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner);
        g.setColour (fillColour);
        g.fillPath (fill);
    }

    // One layout, drawn white over the track and black over the fill.
    const auto text = layOutTextLine (font, getText(), { 0.0f, 0.0f, w, h }, juce::Justification::centred, true);
    g.setColour (juce::Colours::white);
    text.draw (g);

    g.reduceClipRegion (inner);
    g.reduceClipRegion (fill);
    g.setColour (juce::Colours::black);
    text.draw (g);
}
