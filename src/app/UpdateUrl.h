#pragma once

#include <juce_core/juce_core.h>

/** True when a command line asks for the Update page: trimmed, one pair of quotes
    removed, and beginning with the update URL in any letter case. */
inline bool isUpdateUrl (const juce::String& commandLine)
{
    static const juce::String updateUrl ("vor.aderidododav.urururedov://update");
    const auto text = commandLine.trim().unquoted();
    return text.substring (0, updateUrl.length()).equalsIgnoreCase (updateUrl);
}
