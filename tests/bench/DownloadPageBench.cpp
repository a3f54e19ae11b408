// The Download page with 200 products from the stand-in: the time from setProducts until the
// grid is laid out, the time until every card has its pictures, and one paint of the visible
// grid with its shadows (first paint, and repaints that change nothing), and the peak resident
// memory of the whole run. Run under a display (xvfb-run); it works in a temporary home and
// system root of its own.
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sys/resource.h>
#include <time.h>

#include "BenchSupport.h"
#include "backend/DataRepository.h"
#include "pages/DownloadSection.h"

namespace
{
    constexpr int productCount = 200;
    constexpr int repaintCount = 400;

    /** CPU time of the calling thread: less disturbed than the wall clock when the machine is busy. */
    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    double peakResidentMiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_maxrss / 1024.0;
    }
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
        std::vector<double> cpuTimes;
        const auto paintOnce = [&] {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff101010));
            const auto start = now();
            const auto cpuStart = threadCpuMs();
            section.paintEntireComponent (g, false);
            cpuTimes.push_back (threadCpuMs() - cpuStart);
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
        for (int i = 0; i < repaintCount; ++i)
            repaints.push_back (paintOnce());
        const auto blursAfterRepaints = blurs();

        std::cout << "first paint of the visible grid (blurs " << blursAfterFirst << " shadows): " << first << " ms\n"
                  << "repaint of the visible grid, median of " << repaintCount << ": " << median (repaints) << " ms (min "
                  << *std::min_element (repaints.begin(), repaints.end()) << ", max "
                  << *std::max_element (repaints.begin(), repaints.end()) << "), CPU time median "
                  << median (cpuTimes) << " ms\n"
                  << "shadows blurred again by the " << repaintCount << " repaints: " << blursAfterRepaints - blursAfterFirst << "\n"
                  << "peak resident memory of the run: " << peakResidentMiB() << " MiB\n";
        failures += blursAfterRepaints != blursAfterFirst;

        section.scrollView.setProducts ({});
        repository.clear();
        supabase::currentSession.reset();
    }

    folder.deleteRecursively();
    return failures;
}
