#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** The system folders of the destination symbols: "SystemVST2", "SystemVST3", "SystemAU",
    "SystemAAX", "SystemCLAP" and "ApplicationData", under the system root. Shared by the
    app and the privileged helpers. */
namespace destinations
{
    /** The folder of a known symbol; nothing for any other text. */
    std::optional<juce::File> systemFolder (const juce::String& symbol);

    /** Every folder of the table, in table order. */
    juce::Array<juce::File> allSystemFolders();

    /** Whether `path` is the app's own folder ("Vexley Kelm" in the "ApplicationData" folder)
        or lies inside it. The app of every user reads the settings file for all users from
        there, so no helper may place anything in it or remove anything from it. Case is ignored, as the target's file
        systems ignore it by default. */
    bool isInAppOwnFolder (const juce::File& path);
}
