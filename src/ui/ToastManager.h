#pragma once

#include "Toast.h"

/** The one toast layer: a window-sized component that takes no clicks and owns the toasts,
    stacked upwards from the bottom right, newest lowest. When the stack changes, the toasts
    that move slide to their new places. A toast with the text and colour of one on show (not
    yet fading out) is not shown again, and the stack holds no more toasts than fit under the
    window's top: the oldest go to make room. Message thread only: workers post their toasts with
    juce::MessageManager::callAsync.

    The first getInstance creates it without a parent; its owner adds it as its topmost child
    with the whole window's bounds and deletes it. */
class ToastManager : public juce::Component
{
public:
    static ToastManager* getInstance();

    ~ToastManager() override;

    /** Shows a toast: the icon is SVG text, or null (size 0) for none. */
    void showToast (const juce::String& text, juce::Colour colour, const void* svgIcon, int svgIconSize);

    void resized() override;

    /** Gaps of the stack: the newest toast's bottom edge lies bottomGap above the window's
        bottom, every toast's right edge rightGap inside its right edge. */
    static constexpr int bottomGap = 72, rightGap = 10, spacing = 10;

private:
    ToastManager();

    void layout (const Toast* justCreated);
    void remove (Toast*);

    juce::OwnedArray<Toast> toasts;   // oldest first
    static ToastManager* instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToastManager)
};
