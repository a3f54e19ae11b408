// The Download page over catalogues of 200, 10,000 and 100,000 products from the stand-in, each
// size in a process of its own (so that its peak memory is its own): the time from setProducts
// until the grid is laid out, the time until the cards in view have their pictures, one paint of
// the visible grid with its shadows (the first, and repaints that change nothing), one scroll
// step and its paint, the picture requests the stand-in received, and the peak resident memory.
// The rows are small, each product with picture and logo keys of its own and every tenth with a
// version, as in a large real catalogue. Run under a display
// (xvfb-run); it works in a temporary home and system root of its own. Given sizes, it runs
// those alone, in this process.
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sys/resource.h>
#include <time.h>

#include "BenchSupport.h"
#include "DemoImages.h"
#include "Storage.h"
#include "backend/DataRepository.h"
#include "pages/DownloadSection.h"

namespace
{
    constexpr int repaintCount = 200, scrollSteps = 60, scrollStepPixels = 120;

    // A run that passes this is stopped: the machine is shared.
    constexpr double residentLimitMiB = 3072.0;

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

    double residentMiB()
    {
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", {});
        return fields[1].getDoubleValue() * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }

    /** Pumps until the condition holds, the time is up or the process grows past the limit. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return benchsupport::pumpUntil ([&] {
            if (residentMiB() > residentLimitMiB)
            {
                std::cout << "stopped: resident memory passed " << residentLimitMiB << " MiB\n"
                          << "peak resident memory of the run: " << peakResidentMiB() << " MiB\n";
                std::_Exit (2);
            }
            return condition();
        }, timeoutMs);
    }

    /** Small rows, as a large real catalogue has (the demo's descriptions and release notes
        would make 100,000 rows a reply of 130 MB): every product gets picture and logo keys of
        its own, served from the demo's files, and every tenth a version. */
    void makeRowsSmall (standin::Backend& backend)
    {
        auto& storage = backend.extension<standin::Storage>();
        standin::Catalogue::of (backend).update ([&storage] (standin::CatalogueTables& tables) {
            auto versions = standin::json::array();
            for (auto& version : tables.productVersions)
            {
                if (version.value ("product_id", 0) % 10 != 0)
                    continue;
                version["release_notes"] = standin::json::array();
                versions.push_back (version);
            }
            tables.productVersions = versions;

            for (auto& row : tables.products)
            {
                row["description"] = "";
                const auto id = std::to_string (row.value ("id", 0));
                for (auto* column : { "pack_image_link", "logo_svg_link" })
                {
                    const auto key = row.value (column, std::string());
                    const auto object = storage.find (standin::imagesBucket, key);
                    if (! object)
                        continue;
                    const auto own = "bench/" + id + "/" + key;
                    storage.put (standin::imagesBucket, own, *object);
                    row[column] = own;
                }
            }
        });
    }

    size_t pictureRequests (const standin::Backend& backend)
    {
        size_t count = 0;
        for (const auto& request : backend.requests())
            if (request.path.find ("/storage/v1/object/") == 0 && request.path.find (standin::imagesBucket) != std::string::npos)
                ++count;
        return count;
    }

    int runOne (int productCount)
    {
        using benchsupport::median;
        using benchsupport::now;

        juce::ScopedJuceInitialiser_GUI juce;

        auto backendOwner = benchsupport::startDemoBackend (productCount);
        auto& backend = *backendOwner;
        makeRowsSmall (backend);

        supabase::Client client (backend.baseUrl(), backend.options().anonKey);
        supabase::Database database (client);
        const auto session = benchsupport::signIn (backend);

        auto& repository = DataRepository::getInstance();
        repository.signIn (session, client);
        if (! pumpUntil ([&] { return repository.getProducts().size() == productCount; }, 300000))
        {
            std::cerr << "the catalogue did not arrive\n";
            return 1;
        }
        const auto products = repository.getProducts();
        std::cout << "== " << productCount << " products\n"
                  << "resident memory with the catalogue fetched, before the page: " << residentMiB() << " MiB\n";

        DownloadSection section (database, client);
        section.setSize (850, 675);

        const auto visibleArea = [&] { return section.viewport.getViewArea(); };
        const auto visibleLoaded = [&] {
            for (auto* card : section.scrollView.cards)
                if (card->getBounds().intersects (visibleArea()) && ! card->imagesLoaded)
                    return false;
            return true;
        };

        // setProducts until the grid is laid out, then until the cards in view have their
        // pictures; the first round fetches them from the stand-in, later ones read the disk cache.
        const int rounds = productCount > 10000 ? 2 : 5;
        std::vector<double> layouts, loads;
        backend.clearRequests();
        for (int round = 0; round < rounds; ++round)
        {
            const auto start = now();
            section.scrollView.setProducts (products);
            section.paddedCardCount = products.size() + 2;
            section.resized();
            const auto laidOut = now();
            layouts.push_back (laidOut - start);

            if (! pumpUntil (visibleLoaded, 600000))
            {
                std::cerr << "the pictures in view did not arrive\n";
                return 1;
            }
            loads.push_back (now() - laidOut);
            std::cout << "round " << round << ": setProducts to laid out " << layouts.back() << " ms, pictures in view "
                      << loads.back() << " ms, cards " << section.scrollView.cards.size() << "\n";
        }
        std::cout << "setProducts to laid out, median of " << rounds << ": " << median (layouts) << " ms\n";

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

        std::cout << "first paint of the visible grid: " << first << " ms\n"
                  << "repaint of the visible grid, median of " << repaintCount << ": " << median (repaints)
                  << " ms, CPU time median " << median (cpuTimes) << " ms\n"
                  << "shadows blurred again by the " << repaintCount << " repaints: " << blursAfterRepaints - blursAfterFirst << "\n";

        // Scroll steps down the page: the view moves, then the page paints. The message loop then
        // runs for a frame, as it does between a user's scroll steps, and the pictures in view are
        // awaited, so that the next step paints cards as a user would see them.
        std::vector<double> steps, stepCpuTimes;
        for (int i = 0; i < scrollSteps; ++i)
        {
            const auto start = now();
            const auto cpuStart = threadCpuMs();
            section.viewport.setViewPosition (0, section.viewport.getViewPositionY() + scrollStepPixels);
            juce::Graphics g (image);
            section.paintEntireComponent (g, false);
            stepCpuTimes.push_back (threadCpuMs() - cpuStart);
            steps.push_back (now() - start);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
            pumpUntil (visibleLoaded, 60000);
        }
        std::cout << "scroll step and its paint, median of " << scrollSteps << ": " << median (steps) << " ms (max "
                  << *std::max_element (steps.begin(), steps.end()) << "), CPU time median " << median (stepCpuTimes) << " ms\n";

        // What loads are still queued go on for a while: give them time, then count.
        pumpUntil ([] { return false; }, 3000);
        std::cout << "picture and logo requests to the stand-in: " << pictureRequests (backend) << "\n"
                  << "cards in the grid at the end: " << section.scrollView.cards.size() << "\n"
                  << "resident memory at the end: " << residentMiB() << " MiB\n"
                  << "peak resident memory of the run: " << peakResidentMiB() << " MiB\n";

        const int failures = blursAfterRepaints != blursAfterFirst;
        section.scrollView.setProducts ({});
        repository.clear();
        supabase::currentSession.reset();
        return failures;
    }
}

int main (int argc, char** argv)
{
    if (argc > 1)
    {
        const auto folder = benchsupport::makePrivateFolders();
        int failures = 0;
        for (int i = 1; i < argc; ++i)
            failures += runOne (std::atoi (argv[i]));
        folder.deleteRecursively();
        return failures;
    }

    // One process per size, so that each peak of memory is that size's alone.
    int failures = 0;
    for (const auto* size : { "200", "10000", "100000" })
    {
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), size }))
            return 1;
        std::cout << child.readAllProcessOutput() << std::flush;
        failures += child.getExitCode() != 0;
    }
    return failures;
}
