#include "Json.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace records
{
namespace
{
    // JUCE's JSON parser recurses once per level; rows are a few levels deep, and a
    // worker thread's stack (512 KB on macOS) must survive any reply.
    constexpr int maxJsonDepth = 256;

    /** The text as JUCE's parser can take it: nothing when it nests deeper than its recursion
        can safely go; otherwise without its "\u0000" escapes, for which JUCE refuses the whole
        text (a JSON string may hold any character; the rest of the text is good). */
    std::optional<juce::String> forJuceParser (const juce::String& text)
    {
        // Brackets, quotes and backslashes are ASCII and never part of a longer UTF-8 sequence.
        const auto* start = text.toRawUTF8();
        std::vector<size_t> nulEscapes;
        int depth = 0;
        char quote = 0;
        for (auto* p = start; *p != 0; ++p)
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (c == '\\' && p[1] != 0)
                {
                    if (std::strncmp (p + 1, "u0000", 5) == 0)
                        nulEscapes.push_back ((size_t) (p - start));
                    ++p;
                }
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonDepth)
                    return std::nullopt;
            }
            else if (c == ']' || c == '}')
                depth = juce::jmax (0, depth - 1);
        }

        if (nulEscapes.empty())
            return text;

        std::string kept;
        size_t from = 0;
        for (auto at : nulEscapes)
        {
            kept.append (start + from, at - from);
            from = at + 6;
        }
        kept.append (start + from);
        return juce::String::fromUTF8 (kept.data(), (int) kept.size());
    }
}

juce::var parseJson (const juce::String& text)
{
    const auto parsable = forJuceParser (text);
    return parsable ? juce::JSON::parse (*parsable) : juce::var();
}

bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        const int extra = (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 0;
        if (extra == 0 || i + (size_t) extra >= size)
            return false;

        juce::uint32 c = lead & (0x3fu >> extra);
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3fu);
        }

        const juce::uint32 smallest[] { 0, 0x80, 0x800, 0x10000 };
        if (c < smallest[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

juce::var parseReply (const juce::MemoryBlock& body)
{
    if (! isWellFormedUtf8 (static_cast<const juce::uint8*> (body.getData()), body.getSize()))
        return {};
    return parseJson (body.toString());
}
}
