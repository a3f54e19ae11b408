/*
 * Reads files and XML documents that come from outside and builds a JUCE element tree from them,
 * refusing anything that is too big, too deep or carries declarations. readXmlFile runs readFile,
 * then parseXml. readFile opens the file without blocking, checks that it is a regular file and
 * caps its size while reading. parseXml hands all the bytes to expat in one call, and a
 * TreeBuilder builds the tree from expat's callbacks, keeping the stack of open elements and the
 * text gathered since the last tag. The first refusal stops the parser and is the one logged; any
 * refusal or parse error gives null.
 */
#include "OutsideInput.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace outside
{
namespace
{
    /** JUCE's tree built from expat's events: text runs that are only white space are left
        out and CDATA sections kept whole, as juce::XmlDocument does by default. */
    class TreeBuilder
    {
    public:
        // Every handler reaches this object through the user data set here, so it must stay alive
        // for as long as XML_Parse runs on this parser.
        TreeBuilder (XML_Parser p, DocumentType type, size_t limit) : parser (p), documentType (type), itemsLeft (limit)
        {
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetCharacterDataHandler (parser, characters);
            XML_SetCdataSectionHandler (parser, startCdata, endCdata);
            XML_SetStartDoctypeDeclHandler (parser, startDoctype);
            XML_SetSkippedEntityHandler (parser, skippedEntity);
            XML_SetProcessingInstructionHandler (parser, processingInstruction);
        }

        std::unique_ptr<juce::XmlElement> root;
        juce::String refusal;

    private:
        static TreeBuilder& of (void* data) { return *static_cast<TreeBuilder*> (data); }

        // Only the first reason is kept. Stopping with XML_FALSE makes XML_Parse fail, which is
        // why parseXml looks at the refusal before the parse status.
        void refuse (const juce::String& reason)
        {
            if (refusal.isEmpty())
                refusal = reason;
            XML_StopParser (parser, XML_FALSE);
        }

        // Turns the gathered bytes into one text child of the innermost open element. Text outside
        // the root is dropped, and each text run kept costs one item.
        void addText (bool evenIfBlank)
        {
            auto content = juce::String::fromUTF8 (text.data(), (int) text.size());
            text.clear();
            if (! open.empty() && (evenIfBlank || content.containsNonWhitespaceChars()) && take (1))
                open.back()->addChildElement (juce::XmlElement::createTextElement (content));
        }

        /** False, refusing the document, when it holds more items than it may. */
        bool take (size_t items)
        {
            // Example: with a limit of 50000 and 49999 items already taken, an element with one
            // attribute needs 2 items but only 1 is left, so it is refused.
            if (items > itemsLeft)
            {
                refuse ("it holds more elements, attributes and text runs than " + juce::String ((juce::int64) maxItems));
                return false;
            }
            itemsLeft -= items;
            return true;
        }

        static void XMLCALL startElement (void* data, const XML_Char* name, const XML_Char** attributes)
        {
            auto& b = of (data);
            // With maxXmlDepth at 64, the 65th nested start is refused, because 64 elements are
            // then open.
            if ((int) b.open.size() >= maxXmlDepth)
                return b.refuse ("nested deeper than " + juce::String (maxXmlDepth) + " levels");

            // Text before a start tag goes into the parent first, so children keep the order of
            // the document.
            b.addText (false);
            // The element counts as one item, plus one for each attribute. The attribute array
            // holds name and value pairs and ends with a null.
            size_t items = 1;
            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
                ++items;
            // The refusal is checked again because addText's own take may have just refused.
            if (b.refusal.isNotEmpty() || ! b.take (items))
                return;

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
                element->setAttribute (juce::String::fromUTF8 (attribute[0]), juce::String::fromUTF8 (attribute[1]));

            auto* raw = element.get();
            // The first element becomes the owned root, and later ones are owned by their parent.
            // The open stack holds only raw pointers.
            if (b.open.empty())
                b.root = std::move (element);
            else
                b.open.back()->addChildElement (element.release());
            b.open.push_back (raw);
        }

        static void XMLCALL endElement (void* data, const XML_Char*)
        {
            // Expat may still report the end of an element whose start was refused.
            auto& b = of (data);
            // After a refusal the open stack no longer matches expat's ends, so pop_back must not
            // run.
            if (b.refusal.isNotEmpty())
                return;
            b.addText (false);
            b.open.pop_back();
        }

        static void XMLCALL characters (void* data, const XML_Char* s, int length)
        {
            // Expat may split one run of text over several calls, so the bytes are gathered until
            // the next tag or CDATA boundary.
            of (data).text.append (s, (size_t) length);
        }

        // Text before a CDATA section is flushed as ordinary text. The section's own contents are
        // kept even when they are only white space.
        static void XMLCALL startCdata (void* data) { of (data).addText (false); }
        static void XMLCALL endCdata (void* data) { of (data).addText (true); }

        static void XMLCALL startDoctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int hasInternalSubset)
        {
            auto& b = of (data);
            // With refused, any declaration fails. Otherwise only a declaration with an internal
            // subset fails, since that subset could define entities.
            if (b.documentType == DocumentType::refused)
                b.refuse ("it has a document type declaration");
            else if (hasInternalSubset)
                b.refuse ("it declares a document type of its own");
        }

        static void XMLCALL processingInstruction (void* data, const XML_Char*, const XML_Char*)
        {
            // JUCE's reader goes round in circles on text that follows one inside an element.
            auto& b = of (data);
            if (b.documentType == DocumentType::refused)
                b.refuse ("it holds a processing instruction");
        }

        static void XMLCALL skippedEntity (void* data, const XML_Char*, int)
        {
            of (data).refuse ("it refers to an entity it does not declare");
        }

        XML_Parser parser;
        DocumentType documentType;
        size_t itemsLeft;
        // Members are set up in declaration order, so this copies the starting limit for the
        // refusal message.
        const size_t maxItems = itemsLeft;
        std::vector<juce::XmlElement*> open;
        std::string text;
    };

    juce::String sizeText (size_t bytes)
    {
        return juce::File::descriptionOfSizeInBytes ((juce::int64) bytes);
    }
}

void logRefusal (const juce::String& source, const juce::String& reason)
{
    juce::Logger::writeToLog (source + ": refused, " + reason);
}

std::optional<juce::MemoryBlock> readFile (const juce::File& file, size_t maxBytes)
{
    const auto path = file.getFullPathName();
    const auto refuse = [&path] (const juce::String& reason) -> std::optional<juce::MemoryBlock>
    {
        logRefusal (path, reason);
        return std::nullopt;
    };

    // Not blocking: a pipe put in the file's place must not hold the reader up.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file, or a missing directory in its path, reads as absent without a log line.
    // Every other open error is logged.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt : refuse (std::strerror (errno));

    // Closes the descriptor on every return below.
    struct Closer { int fd; ~Closer() { ::close (fd); } } closer { fd };

    struct stat info {};
    // The check runs on the descriptor that is opened, so it applies to the very file that is
    // read.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return refuse ("it is not a regular file");
    // This refuses early from the stated size. The loop still checks, because the size can change
    // while reading.
    if ((juce::uint64) info.st_size > maxBytes)
        return refuse ("it is larger than " + sizeText (maxBytes));

    // Read to its end, not to the size it had: it may have grown meanwhile.
    juce::MemoryBlock bytes;
    char chunk[65536];
    for (;;)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));
        // A read cut short by a signal is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse (std::strerror (errno));
        if (got == 0)
            return bytes;
        bytes.append (chunk, (size_t) got);
        // Example: with maxBytes 100000, reads of 65536 and 34464 bytes make exactly 100000, which
        // is accepted. One byte more would be refused.
        if (bytes.getSize() > maxBytes)
            return refuse ("it is larger than " + sizeText (maxBytes));
    }
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::MemoryBlock& bytes, const juce::String& source,
                                            DocumentType documentType, size_t maxElements)
{
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate (nullptr),
                                                                                                  &XML_ParserFree);
    // XML_Parse takes an int length, so larger buffers give null, without a log line.
    if (parser == nullptr || bytes.getSize() > (size_t) std::numeric_limits<int>::max())
        return {};

    TreeBuilder builder (parser.get(), documentType, maxElements);
    // One call with isFinal set, so expat reports an unclosed document as an error.
    const bool parsed = XML_Parse (parser.get(), static_cast<const char*> (bytes.getData()), (int) bytes.getSize(), XML_TRUE)
                     == XML_STATUS_OK;

    // A refusal also makes parsed false, so it is checked first to log the real reason.
    if (builder.refusal.isNotEmpty())
        logRefusal (source, builder.refusal);
    else if (! parsed)
        logRefusal (source, juce::String ("it is not well-formed XML (") + XML_ErrorString (XML_GetErrorCode (parser.get()))
                                + ", line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ")");
    else
        return std::move (builder.root);

    return {};
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, size_t maxBytes, DocumentType documentType,
                                               size_t maxElements)
{
    // readFile has already logged its own refusals; a missing file gives null silently.
    if (const auto bytes = readFile (file, maxBytes))
        return parseXml (*bytes, file.getFullPathName(), documentType, maxElements);
    return {};
}
}
