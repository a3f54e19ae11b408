#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The backdrop that the full-window screens and the sign-in screen share: a radial gradient
    from 0xff002c2f at the centre to black at the bottom-centre point, stretched by 2
    horizontally and by 2 x height / width vertically about the centre, and the white wordmark
    (when loaded) within (408, 200, 283, 72). Paint it first, over the whole width x height.

    The gradient is rendered once per size and display scale and then copied, so that a
    screen repainting at display rate (the loading spinner) does not refill it every frame. */
void paintScreenBackdrop (juce::Graphics& g, int width, int height, const juce::Drawable* logo);
