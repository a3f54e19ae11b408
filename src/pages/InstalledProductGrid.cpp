#include "InstalledProductGrid.h"
#include "backend/DataRepository.h"
#include "platform/Worker.h"

#include <memory>
#include <vector>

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

namespace
{
    /** A probe not yet handed to the worker, and the grids that wait for its result. */
    struct Probe
    {
        juce::Array<Probed> products;
        std::vector<std::pair<juce::Component::SafePointer<juce::Component>, std::function<void (juce::Array<Probed>)>>> waiting;
        bool handedOver = false;

        bool probes (const juce::Array<Probed>& others) const
        {
            if (others.size() != products.size())
                return false;
            for (int i = 0; i < products.size(); ++i)
                if (others.getReference (i).product.id != products.getReference (i).product.id
                    || others.getReference (i).latest.id != products.getReference (i).latest.id)
                    return false;
            return true;
        }
    };
}

void probeOnWorker (juce::Array<Probed> products, juce::Component& owner, std::function<void (juce::Array<Probed>)> landed)
{
    // One worker for both grids: probes land in the order they were asked for.
    static platform::WorkQueue queue (1);

    // Both grids ask for the same list in one turn of the message loop (a new catalogue, a
    // refresh): the probe goes to the worker at the end of that turn, and reads the disk once
    // for all who asked meanwhile. Message thread only.
    static std::shared_ptr<Probe> next;

    const juce::Component::SafePointer<juce::Component> grid (&owner);
    if (next != nullptr && ! next->handedOver && next->probes (products))
    {
        next->waiting.emplace_back (grid, std::move (landed));
        return;
    }

    next = std::make_shared<Probe>();
    next->products = std::move (products);
    next->waiting.emplace_back (grid, std::move (landed));

    juce::MessageManager::callAsync ([probe = next] {
        probe->handedOver = true;
        queue.add ([probe] {
            for (auto& probed : probe->products)
                probed.info = PluginInstallChecker::checkInstalled (probed.latest, {});

            juce::MessageManager::callAsync ([probe] {
                for (auto& [waiter, landedThere] : probe->waiting)
                    if (waiter != nullptr)
                        landedThere (probe->products);
            });
        });
    });
}
}
