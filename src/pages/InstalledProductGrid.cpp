#include "InstalledProductGrid.h"
#include "backend/DataRepository.h"
#include "platform/Worker.h"

namespace installedgrid
{
juce::Array<Probed> withLatestVersions (const juce::Array<Product>& products)
{
    juce::Array<Probed> found;
    for (const auto& product : products)
        if (const auto latest = DataRepository::getInstance().getLatestVersion (product.id))
            found.add ({ product, *latest, {} });
    return found;
}

void probeOnWorker (juce::Array<Probed> products, juce::Component& owner, std::function<void (juce::Array<Probed>)> landed)
{
    // One worker for both grids: probes land in the order they were asked for.
    static platform::WorkQueue queue (1);

    queue.add ([products = std::move (products), grid = juce::Component::SafePointer<juce::Component> (&owner),
                landed = std::move (landed)]() mutable {
        for (auto& probed : products)
            probed.info = PluginInstallChecker::checkInstalled (probed.latest, {});

        juce::MessageManager::callAsync ([products = std::move (products), grid, landed = std::move (landed)]() mutable {
            if (grid != nullptr)
                landed (std::move (products));
        });
    });
}
}
