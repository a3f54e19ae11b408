// Any reply the backend might send, through the row mapping and the timestamp reader.
#include "backend/Records.h"
#include "backend/Supabase.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::MemoryBlock (data, size).toString();

    const auto rows = records::parseJson (text);
    records::productsFromRows (rows);
    records::bundlesFromRows (rows);
    records::versionsFromRows (rows);

    supabase::Database::toJuceTime (text);
    return 0;
}
