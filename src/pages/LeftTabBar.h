#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "ui/TabBarButton.h"
#include "ui/UserButton.h"

/** The sidebar (250 x 675 under the top bar): the Download, Update and Uninstall tabs and the
    account button. A click selects the clicked entry alone, then tells the owner. */
class LeftTabBar : public juce::Component
{
public:
    LeftTabBar();

    /** Marks this entry selected and the other three not, repainting each. */
    void select (juce::Button& entry);

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onDownloadTabClicked;
    std::function<void()> onUpdateTabClicked;
    std::function<void()> onUninstallTabClicked;
    std::function<void()> onUserTabClicked;

    TabBarButton downloadTab;
    TabBarButton updateTab;
    TabBarButton uninstallTab;
    UserButton userButton { "User" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeftTabBar)
};
