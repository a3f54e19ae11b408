#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Tells a new press of a key from a held one, for a component that acts on key presses. A key
    acts once per press: its repeats while held, and a key that was already down when the
    component was armed (it appeared, or took the focus), are held until the key is released.
    It hears the releases through the component, so the component keeps it as long as it lives. */
class KeyPressTracker : private juce::KeyListener
{
public:
    explicit KeyPressTracker (juce::Component& listenedTo);
    ~KeyPressTracker() override;

    /** The keys that act (Return and Escape) count as held while they are down now. */
    void holdKeysDownNow();

    /** Counts the key as held until its next release, whatever the window system says. */
    void holdUntilReleased (const juce::KeyPress&);

    /** Whether a press of this key is a new one; from then on the key is held until released. */
    bool isNewPress (const juce::KeyPress&);

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    bool keyStateChanged (bool isKeyDown, juce::Component*) override;

    juce::Component& component;
    juce::Array<int> held;   // key codes

    JUCE_DECLARE_NON_COPYABLE (KeyPressTracker)
};

/** A button or text box that acts on Return once per press. JUCE's own act again on every
    repeat of a held Return; here neither the repeats nor a Return already down when the
    component took the focus do anything (they are used up) until the key has been released. */
template <typename ComponentType>
class ReturnOncePerPress : public ComponentType
{
public:
    using ComponentType::ComponentType;

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.isKeyCode (juce::KeyPress::returnKey) && ! presses.isNewPress (key))
            return true;

        return ComponentType::keyPressed (key);
    }

    void focusGained (juce::Component::FocusChangeType cause) override
    {
        presses.holdKeysDownNow();
        ComponentType::focusGained (cause);
    }

private:
    KeyPressTracker presses { *this };
};
