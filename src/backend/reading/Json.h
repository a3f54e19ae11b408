#pragma once

#include <juce_core/juce_core.h>

/** Reading JSON and UTF-8 from outside: bytes a user or a server chose reach JUCE's string
    and JSON code only once they are known to be well-formed and shallow enough. */
namespace records
{
    /** juce::JSON::parse, except that text nested deeper than the parser's recursion
        can safely go reads as not JSON (void) instead of exhausting the stack, and that a
        "\u0000" escape in a string drops that character instead of the whole text. */
    juce::var parseJson (const juce::String& text);

    /** Strict UTF-8: no stray continuation bytes, overlong forms, surrogates or NUL bytes.
        JUCE copies a string's bytes as they are but measures it by decoded characters, so
        malformed text must never become a juce::String. */
    bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size);

    /** A reply body read as UTF-8 and parsed as above; void when the bytes are not
        well-formed UTF-8 (JSON text always is), so no malformed text reaches a juce::String. */
    juce::var parseReply (const juce::MemoryBlock& body);
}
