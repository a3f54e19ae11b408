#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "InputStyle.h"
#include "KeyPressTracker.h"
#include "platform/animation/Animator.h"

/** The kit's one-line text field: a rounded white frame that thickens from 1 to 2 pixels and a
    faint fill that comes up while the mouse is over it, with a transparent text editor inside,
    always at (10, 9, 257, 20). Owners use the editor directly (text, placeholder).

    The editor takes no mouse clicks: a click anywhere on the field hands the keyboard focus to
    the editor (this field does not want it itself) without moving its caret or selection.
    While the editor has the focus it keeps Return (which calls onReturn when set) and Escape.
    Return calls onReturn once per press: not for its repeats while held, nor for a Return
    already down when the editor took the focus. */
class InputBox : public juce::Component
{
public:
    InputBox();
    ~InputBox() override;

    std::function<void()> onReturn;
    ReturnOncePerPress<juce::TextEditor> editor;
    InputStyle style;

    vkanim::VBlankAnimatorUpdater animatorUpdater { this };
    std::optional<vkanim::Animator> hoverAnimator;
    float hover = 0.0f;

    static constexpr double hoverMs = 170.0;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputBox)
};
