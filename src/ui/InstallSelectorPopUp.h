#pragma once

#include "PopUpPanel.h"
#include "SelectorButton.h"
#include "VSButton.h"
#include "backend/Records.h"
#include "install/PluginInstallChecker.h"

/** Asks which formats of a product to install: the rows AU, VST3 and AAX and "Install". Hands
    the selected rows (whatever they are, none included) and the stored product to onInstall;
    Return clicks "Install", Escape calls onClose. The owner sets title, product and rows before
    showing it, and shows and hides it. */
class InstallSelectorPopUp : public juce::Component
{
public:
    InstallSelectorPopUp();

    std::function<void (FormatSelection&, Product&)> onInstall;
    std::function<void()> onClose;

    juce::Colour backgroundColour { 0xff232323 };
    juce::Colour lineColour { 0xff4f4f4f };
    juce::String title { "Install" };
    SelectorButton vst3Row { "VST3" };
    SelectorButton aaxRow { "AAX" };
    SelectorButton auRow { "AU" };
    Product product;
    VSButton installButton;
    popup::AppearanceGate keys { *this, 0.0 };

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallSelectorPopUp)
};
