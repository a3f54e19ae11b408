#pragma once

#include "DownloadScrollView.h"

/** The Download page (850 x 675 in the window): the title, the grid of cards in a viewport
    with a vertical scroll bar, and a footer strip. */
class DownloadSection : public juce::Component
{
public:
    DownloadSection (supabase::Database& database, supabase::Client& client);

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (Product&, DownloadProductVersion&)> onInstallClicked;
    std::function<void()> onInstalled;

    DownloadScrollView scrollView;
    juce::Viewport viewport;
    int paddedCardCount = 1;  ///< cards + 2, written by the owner after each setProducts

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadSection)
};
