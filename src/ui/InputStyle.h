#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look the text field gives its editor: no background and no outline, so only the field's
    own frame shows, and a slim rounded scroll-bar thumb without a track. */
class InputStyle : public juce::LookAndFeel_V4
{
public:
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
};
