// Mapping a large catalogue reply: the JSON text as it arrives, parsed and turned into records.
#include "backend/Records.h"

#include <benchmark/benchmark.h>

namespace
{
    // Each product gets ten versions, as versionsReply assigns them: with 20000 rows over 2000
    // products, 1 + i % productCount takes every value from 1 to 2000 exactly ten times.
    constexpr int productCount = 2000;
    constexpr int versionCount = 20000;

    // The body holds the UTF-8 bytes without a terminating null, as a reply body arrives from the
    // network.
    juce::MemoryBlock asReply (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    juce::MemoryBlock productsReply()
    {
        juce::StringArray rows;
        // Seconds run i % 60, so they stay valid. Each row joins bundle 1 and bundle 2 + i % 5:
        // for example, i = 3 joins bundles 1 and 5.
        for (int i = 1; i <= productCount; ++i)
            rows.add (juce::String::formatted (
                R"({"id":%d,"created_at":"2024-03-02 09:00:%02d.123456+00","title":"Product %d","slogan":"A slogan",)"
                R"("description":"A description of a few words that runs on for a line or so.",)"
                R"("pack_image_link":"products/p%d/pack.png","logo_svg_link":"products/p%d/logo.svg",)"
                R"("plugin_image_link":"products/p%d/plugin.png","background_image":"products/p%d/background.png",)"
                R"("color":"#2a6f97","website_link":"https://vexleysounds.com/p%d","changelog_link":"https://vexleysounds.com/p%d/changes",)"
                R"("bundle_products":[{"bundle_id":1},{"bundle_id":%d}]})",
                i, i % 60, i, i, i, i, i, i, i, 2 + i % 5));
        return asReply ("[" + rows.joinIntoString (",") + "]");
    }

    juce::MemoryBlock versionsReply()
    {
        juce::StringArray rows;
        for (int i = 1; i <= versionCount; ++i)
        {
            // i = 1 gives product 2, i = 1999 gives 2000, and i = 2000 wraps to product 1.
            const int product = 1 + i % productCount;
            // Every other row keeps its manifest and release notes as JSON text, as the database may.
            const auto manifest = juce::String::formatted (
                R"({"name":"Product %d","files":[{"src":"Product %d.vst3","dest":"SystemVST3"},)"
                R"({"src":"Product %d.component","dest":"SystemAU"},{"src":"Product %d Presets","dest":"ApplicationData"}]})",
                product, product, product, product);
            const juce::String notes = R"({"List":[{"Type":"Added","Content":"A new feature"},{"Type":"Fixed","Content":"A bug"}]})";
            // Even rows wrap the manifest and notes with JSON::toString into quoted, escaped
            // strings, and odd rows embed them as objects, so both forms go through the mapping.
            const bool asText = i % 2 == 0;
            // The month is 1 + i % 12 and the day 1 + i % 28, so every date is valid. For i = 23
            // the version is "1.3.2". Every ninth row is a beta, and %064d pads i to 64
            // characters, the length of a SHA-256 hex digest.
            rows.add (juce::String::formatted (
                          R"({"id":%d,"product_id":%d,"created_at":"2024-%02d-%02d 10:20:30.123456+00","version":"1.%d.%d",)"
                          R"("download_link_mac":"p%d/mac/Product-%d.zip","is_beta":%s,"sha256_mac":"%064d",)",
                          i, product, 1 + i % 12, 1 + i % 28, i % 10, i % 7, product, i, i % 9 == 0 ? "true" : "false", i)
                      + "\"manifest\":" + (asText ? juce::JSON::toString (manifest) : manifest)
                      + ",\"release_notes\":" + (asText ? juce::JSON::toString (notes) : notes) + "}");
        }
        return asReply ("[" + rows.joinIntoString (",") + "]");
    }

    /** One reply, parsed and mapped; reports rows per second. */
    template <typename Record>
    void mapReply (benchmark::State& state, juce::Array<Record> (*fromRows) (const juce::var&),
                   const juce::MemoryBlock& reply, int rowCount)
    {
        for (auto _ : state)
        {
            // The reply is parsed again on each iteration, so the timing covers both parseReply
            // and the mapping.
            auto mapped = fromRows (records::parseReply (reply));
            benchmark::DoNotOptimize (mapped);
            // A row count that differs from the rows generated marks the run as an error instead
            // of reporting its timing.
            if (mapped.size() != rowCount)
                state.SkipWithError ("rows lost");
        }
        // Counting items as rows makes the benchmark report rows per second, and counting bytes
        // reports the reply throughput.
        state.SetItemsProcessed (state.iterations() * rowCount);
        state.SetBytesProcessed (state.iterations() * (int64_t) reply.getSize());
    }

    /** Both replies of one fetch, as the repository maps them. */
    void mapCatalogue (benchmark::State& state)
    {
        // Both replies are built once, outside the timed loop, so building the text is not
        // measured.
        const auto products = productsReply();
        const auto versions = versionsReply();
        for (auto _ : state)
        {
            auto p = records::productsFromRows (records::parseReply (products));
            auto v = records::versionsFromRows (records::parseReply (versions));
            benchmark::DoNotOptimize (p);
            benchmark::DoNotOptimize (v);
        }
        // Each iteration counts 22000 rows. No byte count is set here.
        state.SetItemsProcessed (state.iterations() * (productCount + versionCount));
    }
}

// The reply is built once, when the benchmark is registered, and is shared by every run.
BENCHMARK_CAPTURE (mapReply, products, &records::productsFromRows, productsReply(), productCount)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (mapReply, versions, &records::versionsFromRows, versionsReply(), versionCount)->Unit (benchmark::kMillisecond);
BENCHMARK (mapCatalogue)->Unit (benchmark::kMillisecond);
