#pragma once

#include "InputBox.h"
#include "PopUpPanel.h"
#include "VSButton.h"

/** Takes a new display name: the field, "Change name" (also Return while the pop-up itself has
    the focus) and "Close" (also Escape). While the field has the focus it keeps both keys. */
class ChangeNamePopUp : public juce::Component
{
public:
    ChangeNamePopUp();

    std::function<void (const juce::String&)> onNameChanged;
    std::function<void()> onClose;

    juce::Colour backgroundColour { 0xff232323 };
    juce::String title { "Change display name" };
    InputBox nameBox;
    VSButton changeNameButton;
    VSButton closeButton { "Close" };
    popup::AppearanceGate keys { *this, 0.0 };

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    void changeName();
    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangeNamePopUp)
};
