// Any reply the backend might send, through the row mapping and the timestamp reader.
#include "backend/Records.h"
#include "backend/Supabase.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The reply's bytes as the repository reads them.
    const auto rows = records::parseReply (juce::MemoryBlock (data, size));
    records::productsFromRows (rows);
    records::bundlesFromRows (rows);
    records::versionsFromRows (rows);

    // Timestamps reach the reader as texts of JSON values: any well-formed string.
    std::vector<juce::juce_wchar> characters;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            characters.push_back ((juce::juce_wchar) data[i]);
    characters.push_back (0);
    supabase::Database::toJuceTime (juce::String (juce::CharPointer_UTF32 (characters.data())));
    return 0;
}
