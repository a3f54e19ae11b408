#pragma once

#include <juce_core/juce_core.h>

/** The product pages' toasts, in the colour and with the icon of their kind. Message thread only. */
namespace pagetoasts
{
    /** Red with the error icon. */
    void showError (const juce::String& text);

    /** Green with the check icon. */
    void showSuccess (const juce::String& text);

    /** Dark grey with the trash icon: something was removed. */
    void showRemoval (const juce::String& text);
}
