// The time outside::parseXml takes to build the tree of large flat documents, with the
// element cap lifted: 1 MB and 10 MB of empty elements, and of elements with text between them.
//
// Usage: vk_bench_XmlReaderBench [document ...]   (documents: 1mb-empty 1mb-text 10mb-empty 10mb-text;
// default all). Run each under `timeout` when the reader may be slow.
#include "backend/OutsideInput.h"

#include <chrono>
#include <iostream>
#include <limits>

namespace
{
    struct Document
    {
        const char* name;
        size_t bytes;
        const char* piece;
    };

    constexpr Document documents[] {
        { "1mb-empty", 1024 * 1024, "<a/>" },
        { "1mb-text", 1024 * 1024, "t<a/>" },
        { "10mb-empty", 10 * 1024 * 1024, "<a/>" },
        { "10mb-text", 10 * 1024 * 1024, "t<a/>" },
    };

    juce::MemoryBlock makeDocument (const Document& document)
    {
        juce::MemoryOutputStream out;
        out << "<r>";
        const auto pieceBytes = std::strlen (document.piece);
        while (out.getDataSize() + pieceBytes + 4 <= document.bytes)
            out.write (document.piece, pieceBytes);
        out << "</r>";
        return out.getMemoryBlock();
    }

    void run (const Document& document)
    {
        const auto bytes = makeDocument (document);
        std::cout << document.name << " (" << bytes.getSize() << " bytes): " << std::flush;

        const auto start = std::chrono::steady_clock::now();
        const auto tree = outside::parseXml (bytes, document.name, outside::DocumentType::refused,
                                             std::numeric_limits<size_t>::max());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        std::cout << (tree != nullptr ? juce::String (tree->getNumChildElements()) + " children" : juce::String ("refused"))
                  << " in " << seconds << " s" << std::endl;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray wanted;
    for (int i = 1; i < argc; ++i)
        wanted.add (argv[i]);

    for (const auto& document : documents)
        if (wanted.isEmpty() || wanted.contains (document.name))
            run (document);
    return 0;
}
