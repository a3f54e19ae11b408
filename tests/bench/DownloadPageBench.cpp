// The Download page with 200 products from the stand-in: the time from setProducts until the
// grid is laid out, the time until every card has its pictures, and one paint of the visible
// grid with its shadows (first paint, and repaints that change nothing). Run under a display
// (xvfb-run); it works in a temporary home and system root of its own.
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "Backend.h"
#include "Catalogue.h"
#include "backend/DataRepository.h"
#include "pages/DownloadSection.h"

namespace
{
    constexpr int productCount = 200;

    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = now() + timeoutMs;
        while (! condition() && now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        return condition();
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    /** 200 products made from the demo rows whose pictures and logo are all there (the demo's
        product 3 has no logo and product 6 a broken picture: those are fetched again by every
        card, as nothing failed is cached), the pictures shared, each product with a version. */
    void seedCatalogue (standin::Backend& backend)
    {
        standin::Catalogue::of (backend).update ([] (standin::CatalogueTables& tables) {
            auto demoProducts = standin::json::array();
            for (auto& row : tables.products)
                if (row.value ("id", 0) != 3 && row.value ("id", 0) != 6)
                    demoProducts.push_back (row);
            const auto demoVersions = tables.productVersions;
            tables.products = standin::json::array();
            tables.productVersions = standin::json::array();
            tables.bundles = standin::json::array();
            tables.bundleProducts = standin::json::array();

            for (int i = 0; i < productCount; ++i)
            {
                auto row = demoProducts[(size_t) i % demoProducts.size()];
                const int id = i + 1;
                row["id"] = id;
                row["title"] = row["title"].get<std::string>() + " " + std::to_string (id);
                row["created_at"] = juce::String::formatted ("2024-01-01 00:%02d:%02d.000000+00", id / 60, id % 60).toStdString();
                tables.products.push_back (row);

                auto version = demoVersions[(size_t) i % demoVersions.size()];
                version["id"] = 1000 + id;
                version["product_id"] = id;
                tables.productVersions.push_back (version);
            }
        });
    }
}

int main()
{
    const auto folder = juce::File::createTempFile ("vk-bench");
    folder.getChildFile ("home").createDirectory();
    folder.getChildFile ("root").createDirectory();
    ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    ::setenv ("VEXLEY_KELM_SYSTEM_ROOT", folder.getChildFile ("root").getFullPathName().toRawUTF8(), 1);

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        standin::Backend::Options options;
        options.demo = true;
        standin::Backend backend (options);
        backend.start (0);
        seedCatalogue (backend);

        supabase::Client client (backend.baseUrl(), backend.options().anonKey);
        supabase::Database database (client);
        const auto tokens = backend.signIn ("bench@example.com");
        supabase::Session session;
        session.accessToken = tokens.accessToken;
        session.refreshToken = tokens.refreshToken;
        session.expiresAt = tokens.expiresAt * 1000;
        supabase::currentSession = std::make_unique<supabase::Session> (session);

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
