#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The backdrop that the full-window screens and the sign-in screen share: a radial gradient
    from 0xff002c2f at the centre to black at the bottom-centre point, stretched by 2
    horizontally and by 2 x height / width vertically about the centre, and the white wordmark
    (when loaded) within (408, 200, 283, 72). Paint it first, over the whole width x height:
    it covers every pixel, so a screen that paints it is opaque and nothing under it is painted
    while it shows.

    The gradient is rendered once per size and display scale and then copied, so that a
    screen repainting at display rate (the loading spinner) does not refill it every frame. */
void paintScreenBackdrop (juce::Graphics& g, int width, int height, const juce::Drawable* logo);

/** Renders the gradient for that size and scale on a worker, so that the window's first paint
    copies it instead of rendering it then (a paint that comes first renders its own). Message
    thread. For the app's start only: the app's quit waits for workers, a test's end would not. */
void prepareScreenBackdrop (int width, int height, float scale);
