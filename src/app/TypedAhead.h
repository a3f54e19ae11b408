#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Text typed into a window while none of its parts takes keys: at start the window shows its
    loading screen until it knows whether to ask for a sign-in, and what the user types at once
    is meant for the e-mail box that comes then. Kept up to a cap, until taken or dropped. */
class TypedAhead : private juce::KeyListener
{
public:
    TypedAhead() = default;
    ~TypedAhead() override;

    /** Hears the keys that reach this window (the top-level component) unused; while keeping. */
    void listenTo (juce::Component* window);

    /** What was typed so far; from then on nothing more is kept. */
    juce::String take();

    /** An address is at most 254 characters; a little more shows that too much was typed. */
    static constexpr int maxLength = 320;

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    juce::Component::SafePointer<juce::Component> window;
    juce::String typed;
    bool keeping = true;

    JUCE_DECLARE_NON_COPYABLE (TypedAhead)
};
