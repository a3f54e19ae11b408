/*
 * Checks outside::parseXml against JUCE's own parser and against its size caps. The tree test
 * parses on a detached worker thread and waits up to 60 s, so a hang fails the test instead of
 * blocking it; each tree must match juce::parseXML in structure, attribute order and serialised
 * text. The caps test parses directly with a LogRecorder, using cases on either side of each
 * limit, and expects a null tree with exactly one log line naming the reason, or a tree and no log
 * lines.
 */
#include "TestSupport.h"
#include "backend/OutsideInput.h"

#include <limits>
#include <memory>
#include <thread>

namespace
{
    // Copies the UTF-8 bytes without the terminating null, since getNumBytesAsUTF8 does not count
    // it.
    juce::MemoryBlock bytesOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    // Concatenates piece(0) to piece(times - 1); a count of zero or less gives an empty string.
    juce::String repeated (int times, const std::function<juce::String (int)>& piece)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out << piece (i);
        return out.toString();
    }

    /** The reader's tree of the text, read on a worker that is given up on only when it looks
        hung; every parse here takes well under a second. */
    std::unique_ptr<juce::XmlElement> readOnWorker (const juce::String& text, size_t maxElements, bool& finished)
    {
        // The job lives in a shared_ptr that the thread captures by value. If the wait gives up,
        // the detached thread still writes into storage that stays alive.
        struct Job
        {
            juce::MemoryBlock bytes;
            size_t maxElements;
            std::unique_ptr<juce::XmlElement> tree;
            juce::WaitableEvent done;
        };
        auto job = std::make_shared<Job>();
        job->bytes = bytesOf (text);
        job->maxElements = maxElements;

        std::thread ([job]
        {
            job->tree = outside::parseXml (job->bytes, "test", outside::DocumentType::withoutDeclarations, job->maxElements);
            job->done.signal();
        }).detach();

        // On time-out nullptr is returned and the job is left to the thread; the tree is moved out
        // only after done was signalled.
        finished = job->done.wait (60000);
        return finished ? std::move (job->tree) : nullptr;
    }
}

// The nested case builds levels like <l0 n="0">t0<s/>, then closes them from 59 back to 0. The
// sibling case cycles tag names e0 to e49 with text after each, and the last case holds 524,288
// empty elements (2 MB).
TEST (XmlReader, BuildsTheTreeJuceBuilds)
{
    struct Case { const char* name; juce::String text; size_t maxElements; };
    const Case cases[] {
        { "attributes, text and CDATA", R"(<a x="1" y="two"><b>text</b> tail <c/><![CDATA[ raw <x> ]]><d><e z="&amp;&lt;"/></d></a>)",
          outside::maxXmlElements },
        { "white space between elements", "<a>\n  <b/>\n  <c> </c>\n\t<d>\n  </d>\n</a>", outside::maxXmlElements },
        { "text around elements", "<p>one<b>two</b>three<i>four<u>five</u></i>six</p>", outside::maxXmlElements },
        { "references and UTF-8", juce::String::fromUTF8 ("<a t=\"&#65;&#x42;\">&amp;&quot;&apos;&gt; \xc3\xa9\xe2\x82\xac</a>"),
          outside::maxXmlElements },
        { "an Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleShortVersionString</key>
    <string>1.4.2</string>
    <key>CFBundleSupportedPlatforms</key>
    <array><string>MacOSX</string></array>
</dict>
</plist>
)", outside::maxXmlElements },
        { "nested 60 deep, with a sibling at every level",
          repeated (60, [] (int i) { return "<l" + juce::String (i) + " n=\"" + juce::String (i) + "\">t" + juce::String (i) + "<s/>"; })
              + repeated (60, [] (int i) { return "</l" + juce::String (59 - i) + ">"; }),
          outside::maxXmlElements },
        { "three thousand siblings of every kind",
          "<r>" + repeated (3000, [] (int i) { return "<e" + juce::String (i % 50) + " i=\"" + juce::String (i) + "\">"
                                                      + juce::String (i) + "</e" + juce::String (i % 50) + ">-" + juce::String (i); })
              + "</r>",
          outside::maxXmlElements },
        // Quadratic building of siblings would take minutes here.
        { "two megabytes of siblings, with the element cap lifted",
          "<r>" + juce::String::repeatedString ("<a/>", 512 * 1024) + "</r>", std::numeric_limits<size_t>::max() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool finished = false;
        const auto ours = readOnWorker (c.text, c.maxElements, finished);
        // The assertion ends the loop, since after a hang the other cases would not be meaningful.
        ASSERT_TRUE (finished) << "the reader looks hung";
        const auto juces = juce::parseXML (c.text);
        ASSERT_NE (juces, nullptr);
        ASSERT_NE (ours, nullptr);

        // false means attribute order must match as well, not just the attribute set.
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
        EXPECT_EQ (ours->getNumChildElements(), juces->getNumChildElements());
        // Comparing serialised text also catches differences in text nodes that equivalence might
        // let pass.
        EXPECT_EQ (ours->toString(), juces->toString());
    }
}

// Element and text counts share one cap. textRuns(24,999) gives 25,000 elements plus 24,999 text
// runs, 49,999 nodes, which passes; textRuns(25,000) gives 50,001 and is refused. Likewise, 5,000
// elements plus 4,999 attributes is 9,999 under a 10,000 cap, and one more of each makes 10,001.
// Tag and attribute names count together: tags(1000) is r plus t0 to t998, 1,000 names.
TEST (XmlReader, DocumentsBeyondTheElementAndNameCapsAreRefusedWithALogLine)
{
    const auto elements = [] (int count) { return "<r>" + juce::String::repeatedString ("<a/>", count - 1) + "</r>"; };
    const auto textRuns = [] (int count) { return "<r>" + juce::String::repeatedString ("x<a/>", count) + "</r>"; };
    const auto tags = [] (int count) { return "<r>" + repeated (count - 1, [] (int i) { return "<t" + juce::String (i) + "/>"; }) + "</r>"; };
    const auto attributes = [] (int count) { return "<r " + repeated (count, [] (int i) { return "a" + juce::String (i) + "=\"\" "; }) + "/>"; };

    struct Case { const char* name; juce::String text; size_t maxElements; bool refused; const char* reason; };
    const Case cases[] {
        { "1 MB of 262,000 empty elements", "<r>" + juce::String::repeatedString ("<a/>", 262000) + "</r>",
          outside::maxXmlElements, true, "elements" },
        { "50,000 elements", elements (50000), outside::maxXmlElements, false, "" },
        { "50,001 elements", elements (50001), outside::maxXmlElements, true, "elements" },
        { "one element and 24,999 with text before each", textRuns (24999), outside::maxXmlElements, false, "" },
        { "one element and 25,000 with text before each", textRuns (25000), outside::maxXmlElements, true, "text runs" },
        { "an element and 4,999 with an attribute each, capped at 10,000", "<r>" + juce::String::repeatedString ("<a b=\"\"/>", 4999) + "</r>",
          10000, false, "" },
        { "an element and 5,000 with an attribute each, capped at 10,000",
          "<r>" + juce::String::repeatedString ("<a b=\"\"/>", 5000) + "</r>", 10000, true, "attributes" },
        { "1,000 distinct tags", tags (1000), outside::maxXmlElements, false, "" },
        { "1,001 distinct tags", tags (1001), outside::maxXmlElements, true, "distinct names" },
        { "a tag and 999 distinct attribute names", attributes (999), outside::maxXmlElements, false, "" },
        { "a tag and 1,000 distinct attribute names", attributes (1000), outside::maxXmlElements, true, "distinct names" },
    };

    vktest::LogRecorder log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case name is the document's label and is also given to log.take, so each case
        // collects only its own lines.
        const auto tree = outside::parseXml (bytesOf (c.text), c.name, outside::DocumentType::refused, c.maxElements);
        const auto lines = log.take (c.name);
        if (c.refused)
        {
            EXPECT_EQ (tree, nullptr);
            // A refusal must log exactly one line, and that line must name the cap that was hit.
            EXPECT_EQ (lines.size(), 1) << "one line in the log";
            EXPECT_TRUE (lines.size() == 1 && lines[0].contains (c.reason)) << lines.joinIntoString ("\n");
        }
        else
        {
            EXPECT_NE (tree, nullptr);
            EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("\n");
        }
    }
}
