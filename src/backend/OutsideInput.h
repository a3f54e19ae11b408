#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Reading files and documents that the app did not just write itself: settings files,
    plug-in bundles' Info.plist, cached logos. Sizes and nesting are capped before anything
    recursive sees the bytes; whatever is refused reads as absent, with a line in the log. */
namespace outside
{
    /** Elements nested deeper than this are refused: JUCE's tree and its SVG reader recurse
        once per level, on worker threads with small stacks (512 KB on macOS). */
    constexpr int maxXmlDepth = 64;

    /** Whether a document may carry a document type declaration and processing instructions. */
    enum class DocumentType
    {
        refused,            // neither: JUCE reads the text again itself (settings files)
        withoutDeclarations // an external type only, as in every Info.plist, never read; any instructions
    };

    /** A line in the log: what was refused and why. */
    void logRefusal (const juce::String& source, const juce::String& reason);

    /** The bytes of a regular file of at most maxBytes. Nothing when it is missing, or, with a
        line in the log, when it is no regular file (a pipe would block the reader), larger,
        or unreadable. */
    std::optional<juce::MemoryBlock> readFile (const juce::File& file, size_t maxBytes);

    /** The XML document in the bytes, read by expat, which does not recurse, into JUCE's tree
        as juce::XmlDocument would build it. Null, with a line in the log naming the source,
        when it is not well-formed, nests deeper than maxXmlDepth, declares anything of its
        own (entities that expand without end), has a document type it may not have, or holds
        more than maxElements elements, attributes and text runs in all. */
    std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes, const juce::String& source,
                                                DocumentType documentType, size_t maxElements = 50000);

    /** readFile, then parseXml. */
    std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, size_t maxBytes, DocumentType documentType,
                                                   size_t maxElements = 50000);
}
