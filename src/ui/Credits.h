#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The credits panel opened from the top bar's logo: both wordmarks, version and build date,
    developer, interface design and a footer with the year and the rights holder. It only draws;
    the owner places, shows and animates it. */
class Credits : public juce::Component
{
public:
    Credits();

    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> secondLogo;
    juce::String developer { "Mira Holmqvist" };
    juce::String guiDesign { "Tobias Lindner, Anais Marchetti & Kofi Mensah-Bauer" };
    juce::String version { JUCE_APPLICATION_VERSION_STRING };
    juce::String buildDate { __DATE__ };
    juce::String year;
    juce::Colour backgroundColour { 0xff161616 };
    juce::Colour lineColour { 0xff616161 };
    juce::Colour textColour { 0xffffffff };
    juce::Colour footerColour { 0xff8a8a8a };

    static inline const juce::String rightsHolder { "Vexley Sounds" };

    /** SVG data into a drawable, exactly as SvgRenderer::loadFromData. */
    static void loadSVG (std::unique_ptr<juce::Drawable>& target, const void* data, int size);

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Credits)
};
