// The Download page with 200 products from the stand-in: the time from setProducts until the
// grid is laid out, the time until every card has its pictures, and one paint of the visible
// grid with its shadows (first paint, and repaints that change nothing). Run under a display
// (xvfb-run); it works in a temporary home and system root of its own.
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "BenchSupport.h"
#include "backend/DataRepository.h"
#include "pages/DownloadSection.h"

namespace
{
    constexpr int productCount = 200;
}

using benchsupport::median;
using benchsupport::now;
using benchsupport::pumpUntil;

int main()
{
    const auto folder = benchsupport::makePrivateFolders();

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        auto backendOwner = benchsupport::startDemoBackend (productCount);
        auto& backend = *backendOwner;

        supabase::Client client (backend.baseUrl(), backend.options().anonKey);
        supabase::Database database (client);
        const auto session = benchsupport::signIn (backend);

        auto& repository = DataRepository::getInstance();
        repository.signIn (session, client);
        if (! pumpUntil ([&] { return repository.getProducts().size() == productCount; }, 30000))
        {
            std::cerr << "the catalogue did not arrive\n";
            return 1;
        }
        const auto products = repository.getProducts();

        DownloadSection section (database, client);
        section.setSize (850, 675);

        const auto allLoaded = [&] {
            for (auto* card : section.scrollView.cards)
                if (! card->imagesLoaded)
                    return false;
            return true;
        };

        // setProducts until the grid is laid out; the pictures of each round are awaited before
        // the next, so that every round starts with no loads running. The first round fetches
        // the pictures from the stand-in, the later ones read them from the disk cache.
        std::vector<double> layouts, loads;
        for (int round = 0; round < 5; ++round)
        {
            const auto start = now();
            section.scrollView.setProducts (products);
            section.paddedCardCount = products.size() + 2;
            section.resized();
            const auto laidOut = now();
            layouts.push_back (laidOut - start);

            if (! pumpUntil (allLoaded, 120000))
            {
                std::cerr << "the pictures did not arrive\n";
                return 1;
            }
            loads.push_back (now() - laidOut);
            std::cout << "round " << round << ": setProducts to laid out " << layouts.back() << " ms, pictures of all "
                      << productCount << " cards " << loads.back() << " ms\n";
        }
        std::cout << "setProducts to laid out, median of 5: " << median (layouts) << " ms\n";

        juce::Image image (juce::Image::ARGB, section.getWidth(), section.getHeight(), true);
        const auto paintOnce = [&] {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff101010));
            const auto start = now();
            section.paintEntireComponent (g, false);
            return now() - start;
        };
        const auto blurs = [&] {
            int total = 0;
            for (auto* card : section.scrollView.cards)
                total += card->shadow.getRenderCount();
            return total;
        };

        const auto first = paintOnce();
        const auto blursAfterFirst = blurs();
        std::vector<double> repaints;
        for (int i = 0; i < 400; ++i)
            repaints.push_back (paintOnce());
        const auto blursAfterRepaints = blurs();

        std::cout << "first paint of the visible grid (blurs " << blursAfterFirst << " shadows): " << first << " ms\n"
                  << "repaint of the visible grid, median of 100: " << median (repaints) << " ms (min "
                  << *std::min_element (repaints.begin(), repaints.end()) << ", max "
                  << *std::max_element (repaints.begin(), repaints.end()) << ")\n"
                  << "shadows blurred again by the 100 repaints: " << blursAfterRepaints - blursAfterFirst << "\n";
        failures += blursAfterRepaints != blursAfterFirst;

        section.scrollView.setProducts ({});
        repository.clear();
        supabase::currentSession.reset();
    }

    folder.deleteRecursively();
    return failures;
}
