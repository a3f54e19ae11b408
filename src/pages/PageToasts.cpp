/*
 * Maps each toast kind to its colour and embedded icon, then hands the text, the colour and the
 * icon's bytes to the shared ToastManager.
 */
#include "PageToasts.h"
#include "ui/Assets.h"
#include "ui/ToastManager.h"

namespace pagetoasts
{
namespace
{
    void show (const juce::String& text, juce::Colour colour, const assets::Embedded& icon)
    {
        ToastManager::getInstance()->showToast (text, colour, icon.data, icon.size);
    }
}

void showError (const juce::String& text)   { show (text, juce::Colour (0xffb91f1f), assets::errorIcon); }
void showSuccess (const juce::String& text) { show (text, juce::Colour (0xff28ba32), assets::checkIcon); }
void showRemoval (const juce::String& text) { show (text, juce::Colour (0xff2d2d2d), assets::trashIcon); }
}
