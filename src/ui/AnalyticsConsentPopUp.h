#pragma once

#include "PopUpPanel.h"
#include "ReadMoreButton.h"
#include "VSButton.h"

/** Asks whether the user allows anonymous usage statistics: the question, "Allow anonymous
    statistics" (also Return) and "Don't allow". It has no close: Escape is not handled here.
    "Read more" animates but leads nowhere yet. The answer is a deliberate act: Return counts
    only once the question has been fully shown for a second. */
class AnalyticsConsentPopUp : public juce::Component
{
public:
    AnalyticsConsentPopUp();

    std::function<void()> onAllow;
    std::function<void()> onDeny;

    juce::Colour backgroundColour { 0xff232323 };
    juce::String message;
    VSButton allowButton;
    VSButton denyButton { "Don't allow" };
    ReadMoreButton readMoreButton;
    popup::AppearanceGate keys { *this, 1000.0 };

    static const juce::String consentText;
    static constexpr float lineHeightMultiple = 1.1f;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalyticsConsentPopUp)
};
