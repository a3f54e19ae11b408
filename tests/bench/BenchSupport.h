#pragma once

#include <juce_events/juce_events.h>
#include <algorithm>
#include <functional>
#include <vector>
#include "Backend.h"
#include "Catalogue.h"
#include "backend/Supabase.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace benchsupport
{
    inline double now() { return juce::Time::getMillisecondCounterHiRes(); }

    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = now() + timeoutMs;
        while (! condition() && now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        return condition();
    }

    /** The fields of /proc/<pid>/stat after the command name: the state is field 0, the parent
        field 1, the user and system times (in clock ticks) fields 11 and 12. */
    inline juce::StringArray processStat (int pid)
    {
        return juce::StringArray::fromTokens (
            juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim(), " ", {});
    }

    /** User and system time of another process, in ms. */
    inline double cpuMsOf (int pid)
    {
        const auto fields = processStat (pid);
        return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) * 1000.0 / (double) sysconf (_SC_CLK_TCK);
    }

    /** The process id of a child of this process running that executable; 0 while there is none. */
    inline int childRunning (const juce::String& executable)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = entry.getFile().getFileName().getIntValue();
            if (pid > 0 && processStat (pid)[1].getIntValue() == (int) getpid()
                && juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget() == juce::File (executable))
                return pid;
        }
        return 0;
    }

    /** The machine's load averages over 1, 5 and 15 minutes, as uptime shows them. */
    inline juce::String loadAverages()
    {
        return juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), " ", {})
            .joinIntoString (" ", 0, 3);
    }

    /** A temporary folder with the home, system root, temporary and runtime folders the
        benchmark works in, set in the environment; the caller deletes it at the end. */
    inline juce::File makePrivateFolders()
    {
        const auto folder = juce::File::createTempFile ("vk-bench");
        for (auto* sub : { "home", "root", "tmp", "runtime" })
            folder.getChildFile (sub).createDirectory();
        ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        ::setenv ("VEXLEY_KELM_SYSTEM_ROOT", folder.getChildFile ("root").getFullPathName().toRawUTF8(), 1);
        ::setenv ("TMPDIR", folder.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_RUNTIME_DIR", folder.getChildFile ("runtime").getFullPathName().toRawUTF8(), 1);
        return folder;
    }

    /** A user signed in on the stand-in, the session current as in the app. */
    inline supabase::Session signIn (standin::Backend& backend)
    {
        const auto tokens = backend.signIn ("bench@example.com");
        supabase::Session session;
        session.accessToken = tokens.accessToken;
        session.refreshToken = tokens.refreshToken;
        session.expiresAt = tokens.expiresAt * 1000;
        supabase::currentSession = std::make_unique<supabase::Session> (session);
        return session;
    }

    inline double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    /** Products made from the demo rows whose pictures and logo are all there (the demo's
        product 3 has no logo and product 6 a broken picture: those are fetched again by every
        card, as nothing failed is cached), the pictures shared, each product with a version. */
    inline void seedCatalogue (standin::Backend& backend, int productCount)
    {
        standin::Catalogue::of (backend).update ([productCount] (standin::CatalogueTables& tables) {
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
                // One second apart, so any count up to a month of seconds gets valid, distinct times.
                row["created_at"] = juce::String::formatted ("2024-01-%02d %02d:%02d:%02d.000000+00", 1 + id / 86400,
                                                             id / 3600 % 24, id / 60 % 60, id % 60).toStdString();
                tables.products.push_back (row);

                auto version = demoVersions[(size_t) i % demoVersions.size()];
                version["id"] = 1000 + id;
                version["product_id"] = id;
                tables.productVersions.push_back (version);
            }
        });
    }

    /** The demo stand-in on a free port, its catalogue made of that many products. */
    inline std::unique_ptr<standin::Backend> startDemoBackend (int productCount)
    {
        standin::Backend::Options options;
        options.demo = true;
        auto backend = std::make_unique<standin::Backend> (options);
        backend->start (0);
        seedCatalogue (*backend, productCount);
        return backend;
    }
}
