#include "DownloadSection.h"
#include "ui/Fonts.h"

DownloadSection::DownloadSection (supabase::Database& database, supabase::Client& client)
    : scrollView (database, client)
{
    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&scrollView, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (10);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff373737));

    scrollView.onInstallClicked = [this] (Product& product, DownloadProductVersion& version) {
        if (onInstallClicked)
            onInstallClicked (product, version);
    };
    scrollView.onInstalled = [this] {
        if (onInstalled)
            onInstalled();
    };
}

void DownloadSection::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.setFont (Fonts::getVisbyBold().withPointHeight (28.0f));
    g.drawText ("Download", juce::Rectangle<int> (30, 30, getWidth() - 60, 31), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff232323));
    g.fillRect (0, 613, 850, 62);
}

void DownloadSection::resized()
{
    scrollView.setBounds (0, 0, getWidth(), (paddedCardCount / 3) * 360 + 30);
    viewport.setBounds (0, 60, getWidth() - 4, getHeight() - 122);
}
