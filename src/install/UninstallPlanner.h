#pragma once

#include <juce_core/juce_core.h>
#include <functional>

#include "PluginInstallChecker.h"
#include "backend/Records.h"

/** One product chosen on the Uninstall page and the formats to remove. Kept here, free of
    any GUI header, so that the page and the uninstall worker share it. */
struct PluginToUninstall
{
    Product product;
    FormatSelection formats;
};

/** Turns the Uninstall page's choice into paths and has PluginUninstallHelper remove them. */
struct UninstallPlanner
{
    using Completion = std::function<void (const juce::Array<PluginToUninstall>& selection,
                                           bool ok, const juce::String& output)>;

    /** Message thread. From each product's latest manifest: the bundles of the chosen formats,
        and every other file unless its name is made only of characters of the product's
        title (a folder named after the product), which goes only with `content`. In selection
        order, then manifest order; a product without a latest version adds nothing. */
    static juce::StringArray getPathsToDelete (const juce::Array<PluginToUninstall>& selection);

    /** Runs the helper on a worker of its own (waiting up to 600000 ms) and returns at once;
        `onComplete` gets the selection and the runner's result on the message thread. */
    static void startUninstall (juce::Array<PluginToUninstall> selection, juce::StringArray paths,
                                Completion onComplete);
};
