#include "InstalledProductGrid.h"
#include "backend/DataRepository.h"

namespace installedgrid
{
juce::Array<Probed> probe (const juce::Array<Product>& products)
{
    juce::Array<Probed> found;
    for (const auto& product : products)
        if (const auto latest = DataRepository::getInstance().getLatestVersion (product.id))
            found.add ({ product, *latest, PluginInstallChecker::checkInstalled (*latest, {}) });
    return found;
}

juce::Array<InstalledPluginInfo> installedStates (const juce::Array<Product>& products)
{
    juce::Array<InstalledPluginInfo> states;
    for (const auto& probed : probe (products))
        states.add (probed.info);
    return states;
}

juce::Rectangle<int> cardBounds (int index)
{
    return { 28 + 260 * (index % 3), 30 + 391 * (index / 3), 232, 363 };
}
}
