#pragma once

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "platform/animation/Animator.h"

namespace kittest
{
    /** A filled square icon of one colour, easy to find in a painted image. */
    inline juce::String squareIcon (const juce::String& colour)
    {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" viewBox=\"0 0 10 10\">"
               "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"" + colour + "\"/></svg>";
    }

    inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
    {
        const auto close = [&] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

        if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
            && close (actual.getBlue(), expected.getBlue()) && close (actual.getAlpha(), expected.getAlpha()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not near "
                                             << expected.toDisplayString (true);
    }

    /** The smallest rectangle holding every pixel of the area where the image differs from the
        reference (another image of the same size). */
    inline juce::Rectangle<int> inkBounds (const juce::Image& image, const juce::Image& reference, juce::Rectangle<int> area, int tolerance = 8)
    {
        juce::Rectangle<int> ink;
        bool any = false;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! colourNear (image.getPixelAt (x, y), reference.getPixelAt (x, y), tolerance))
                {
                    const juce::Rectangle<int> pixel (x, y, 1, 1);
                    ink = any ? ink.getUnion (pixel) : pixel;
                    any = true;
                }

        return ink;
    }

    /** The smallest rectangle holding every pixel of the area that differs from the background. */
    inline juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, juce::Rectangle<int> area, int tolerance = 8)
    {
        juce::Image plain (juce::Image::ARGB, image.getWidth(), image.getHeight(), false);
        plain.clear (plain.getBounds(), background);
        return inkBounds (image, plain, area, tolerance);
    }

    /** The darkest and the brightest red channel in the area: how dark and how light the ink is. */
    inline juce::Range<int> redRange (const juce::Image& image, juce::Rectangle<int> area)
    {
        int darkest = 255, brightest = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const int red = image.getPixelAt (x, y).getRed();
                darkest = juce::jmin (darkest, red);
                brightest = juce::jmax (brightest, red);
            }

        return { darkest, brightest };
    }

    /** Paints the component over a background and writes the image for review. */
    inline juce::Image paintAndSave (juce::Component& component, juce::Colour background, const juce::String& name)
    {
        auto image = vktest::paintToImage (component, background);
        vktest::saveImage (image, name);
        return image;
    }

    /** A parent on the display that holds the widget under test, so that it receives real mouse events. */
    struct Stage
    {
        explicit Stage (juce::Component& widget, juce::Rectangle<int> bounds = { 20, 20, 200, 40 })
        {
            root.addAndMakeVisible (widget);
            widget.setBounds (bounds);
        }

        juce::Component root;
        vktest::DesktopWindow window { root, { 200, 200, 300, 120 } };
    };

    /** A window of its own for a component that takes keys. Without a window manager X reports
        a focus gain now and then (the pointer moving in, for one), and the window then gives
        the focus to its content component: so the content itself should not want the focus. */
    struct KeyStage
    {
        KeyStage (juce::Component& content, juce::Rectangle<int> screenBounds)
            : component (content), window (content, screenBounds)
        {
            vktest::moveMouse (component, { 1.0f, 1.0f });
            vktest::pump (100);
        }

        /** Sends a key as the system would: to the focused component first, then up its parents
            until one uses it. Returns whether one did. The system sends keys only to the active
            window, which gives the focus back to the child that had it; another test's window on
            the same display may have taken the display's focus meanwhile, which clears ours. */
        bool press (const juce::KeyPress& key)
        {
            if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
                lastFocused = focused;
            else if (lastFocused != nullptr && lastFocused->isShowing())
                lastFocused->grabKeyboardFocus();

            return component.getPeer()->handleKeyPress (key);
        }

        juce::Component& component;
        vktest::DesktopWindow window;
        juce::Component::SafePointer<juce::Component> lastFocused;
    };
}

