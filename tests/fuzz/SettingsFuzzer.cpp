// Any settings file, Info.plist or logo, through the capped XML reader. A settings file it
// accepts is read again by JUCE's own recursive reader, which must then stay within the cap.
#include "backend/OutsideInput.h"

#include "QuietLog.h"

#include <cstddef>
#include <cstdint>

namespace
{
    int depthOf (const juce::XmlElement& element)
    {
        int deepest = 0;
        for (auto* child : element.getChildIterator())
            deepest = juce::jmax (deepest, depthOf (*child));
        return deepest + 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static QuietLog quiet;
    const juce::MemoryBlock bytes (data, size);

    if (auto plist = outside::parseXml (bytes, "fuzz", outside::DocumentType::withoutDeclarations))
        if (depthOf (*plist) > outside::maxXmlDepth)
            __builtin_trap();

    if (outside::parseXml (bytes, "fuzz", outside::DocumentType::refused) != nullptr)
        if (auto again = juce::XmlDocument::parse (juce::String::createStringFromData (data, (int) size)))
            if (depthOf (*again) > outside::maxXmlDepth)
                __builtin_trap();
    return 0;
}
