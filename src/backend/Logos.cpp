#include "Logos.h"
#include "OutsideInput.h"
#include "Pictures.h"

#include <map>

namespace logos
{
namespace
{
    /** Numbers and command letters in path data or a points list, read as JUCE reads them:
        "1.5.5" is two numbers, "1e-5" one, and a sign starts a new one. */
    juce::int64 pathItemsIn (const juce::String& data)
    {
        juce::int64 count = 0;
        bool inNumber = false, seenDot = false, seenExponent = false;
        juce::juce_wchar previous = 0;
        for (auto p = data.getCharPointer(); ! p.isEmpty(); previous = p.getAndAdvance())
        {
            const auto c = *p;
            const bool startsNew = (c >= '0' && c <= '9' && ! inNumber) || (c == '.' && (! inNumber || seenDot || seenExponent));
            if (startsNew)
            {
                ++count;
                inNumber = true;
                seenDot = seenExponent = false;
            }

            if (c == '.')
                seenDot = true;
            else if ((c == 'e' || c == 'E') && inNumber && ! seenExponent)
                seenExponent = true;
            else if ((c == '+' || c == '-') && inNumber && (previous == 'e' || previous == 'E'))
                continue;
            else if (c < '0' || c > '9')
            {
                inNumber = false;
                if (juce::CharacterFunctions::isLetter (c))
                    ++count;
            }
        }
        return count;
    }

    juce::String linkedId (const juce::XmlElement& e)
    {
        const auto link = e.getStringAttribute ("xlink:href");
        return link.startsWithChar ('#') ? link.substring (1) : juce::String();
    }

    bool isTag (const juce::XmlElement& e, const char* name) { return e.hasTagNameIgnoringNamespace (name); }

    bool holdsPathData (const juce::XmlElement& e)
    {
        return isTag (e, "path") || isTag (e, "polygon") || isTag (e, "polyline");
    }

    juce::int64 pathItemsOf (const juce::XmlElement& e)
    {
        return pathItemsIn (e.getStringAttribute (isTag (e, "path") ? "d" : "points"));
    }

    class Check
    {
    public:
        explicit Check (const juce::XmlElement& svg)
        {
            collect (svg, 0);
            inspect (svg, false, false);

            if (refusal.isEmpty() && pathItems > maxPathItems)
                refuse ("its shapes hold more than " + juce::String (maxPathItems) + " numbers and commands");
            if (refusal.isEmpty() && textCharacters > maxTextCharacters)
                refuse ("it draws more than " + juce::String (maxTextCharacters) + " characters of text");
            if (refusal.isEmpty() && styleCharacters * elements * (deepest + 1) > maxStyleWork)
                refuse ("its style sheet would be read more than " + juce::String (maxStyleWork) + " times over a character");
        }

        juce::String refusal;

    private:
        void refuse (const juce::String& reason)
        {
            if (refusal.isEmpty())
                refusal = reason;
        }

        /** Ids, as JUCE finds them: the first in document order below the root, never the root
            itself nor a <defs>; the elements and the depth. */
        void collect (const juce::XmlElement& e, int depth)
        {
            ++elements;
            deepest = juce::jmax (deepest, (juce::int64) depth);
            if (const auto id = e.getStringAttribute ("id"); id.isNotEmpty() && depth > 0 && ! e.hasTagName ("defs"))
                ids.emplace (id, &e);
            for (auto* child : e.getChildIterator())
                collect (*child, depth + 1);
        }

        /** An element's path items, read once however often it is used. */
        juce::int64 itemsOf (const juce::XmlElement& e)
        {
            if (const auto known = shapeItems.find (&e); known != shapeItems.end())
                return known->second;
            return shapeItems.emplace (&e, pathItemsOf (e)).first->second;
        }

        /** The id a clip-path names on the element itself, in its attribute or its style. */
        static juce::String clipPathNamedBy (const juce::XmlElement& e)
        {
            auto value = e.getStringAttribute ("clip-path");
            if (value.isEmpty())
            {
                const auto style = e.getStringAttribute ("style");
                if (const auto at = style.indexOfIgnoreCase ("clip-path"); at >= 0)
                    if (const auto rest = style.substring (at + 9).trimStart(); rest.startsWithChar (':'))
                        value = rest.substring (1).upToFirstOccurrenceOf (";", false, false).trim();
            }
            if (! value.startsWithIgnoreCase ("url"))
                return {};
            return value.fromFirstOccurrenceOf ("#", false, false).upToLastOccurrenceOf (")", false, false).trim();
        }

        /** The numbers and commands JUCE reads each time it applies the clip path of that id. */
        juce::int64 clipPathItems (const juce::String& id)
        {
            if (const auto known = clipItems.find (id); known != clipItems.end())
                return known->second;

            juce::int64 items = 0;
            if (const auto target = ids.find (id); target != ids.end() && isTag (*target->second, "clipPath"))
                for (auto* shape : target->second->getChildIterator())
                {
                    if (holdsPathData (*shape))
                        items += itemsOf (*shape);
                    if (isTag (*shape, "use"))
                        if (const auto used = ids.find (linkedId (*shape)); used != ids.end() && holdsPathData (*used->second))
                            items += itemsOf (*used->second);
                }
            clipItems.emplace (id, items);
            return items;
        }

        void inspect (const juce::XmlElement& e, bool inClipPath, bool inStyle, const juce::String& inheritedClip = {}, bool isRoot = true)
        {
            if (refusal.isNotEmpty())
                return;

            if (e.isTextElement())
            {
                (inStyle ? styleCharacters : textCharacters) += e.getText().length();
                return;
            }

            for (auto* name : { "transform", "gradientTransform" })
                if (e.getStringAttribute (name).getNumBytesAsUTF8() > (size_t) maxTransformBytes)
                    return refuse ("it has a " + juce::String (name) + " list longer than " + juce::String (maxTransformBytes) + " bytes");

            // JUCE reads a clip path again at each use of it, and follows a group inside one
            // back into the clip paths it names: a clip path that names itself never ends.
            if (inClipPath && (isTag (e, "g") || isTag (e, "svg") || isTag (e, "switch") || isTag (e, "a")
                               || isTag (e, "clipPath") || isTag (e, "style") || isTag (e, "defs")))
                return refuse ("a clip path holds a <" + e.getTagNameWithoutNamespace() + ">");

            if (holdsPathData (e))
                pathItems += pathItemsOf (e);

            // JUCE reads the clip path again for each element it clips, and an element takes
            // the clip path of its nearest ancestor that names one.
            auto clip = inClipPath ? juce::String() : clipPathNamedBy (e);
            if (clip.isEmpty() && ! inClipPath)
                clip = inheritedClip;
            if (clip.isNotEmpty() && ! isRoot)
                pathItems += clipPathItems (clip);

            if (isTag (e, "use"))
                if (const auto target = ids.find (linkedId (e)); target != ids.end())
                {
                    const auto& used = *target->second;
                    // JUCE follows a <use> of a <use> (or of a picture, through its text step)
                    // round and round when they name each other.
                    if (isTag (used, "use") || isTag (used, "image"))
                        return refuse ("a <use> names a <" + used.getTagNameWithoutNamespace() + ">");
                    if (holdsPathData (used))
                        pathItems += itemsOf (used);
                    if (isTag (used, "text"))
                        textCharacters += used.getAllSubText().length();
                }

            for (auto* child : e.getChildIterator())
                inspect (*child, inClipPath || isTag (e, "clipPath"), inStyle || isTag (e, "style"), clip, false);
        }

        std::map<juce::String, const juce::XmlElement*> ids;
        std::map<juce::String, juce::int64> clipItems;
        std::map<const juce::XmlElement*, juce::int64> shapeItems;
        juce::int64 elements = 0, deepest = 0, pathItems = 0, textCharacters = 0, styleCharacters = 0;
    };

    /** JUCE's path reader steps one character past an H or V that finds no number before the
        end of the data, and reads on beyond the text. Trailing blanks and commas are dropped as
        that reader skips them, and with them such a last H or V, which draws nothing. */
    void endPathDataSafely (juce::XmlElement& e)
    {
        if (isTag (e, "path") && e.hasAttribute ("d"))
        {
            const auto data = e.getStringAttribute ("d");
            auto end = data.getCharPointer().findTerminatingNull();
            const auto start = data.getCharPointer();
            for (;;)
            {
                while (end != start)
                {
                    auto before = end;
                    const auto c = *--before;
                    if (! juce::CharacterFunctions::isWhitespace (c) && c != ',')
                        break;
                    end = before;
                }
                if (end == start)
                    break;
                auto before = end;
                if (const auto c = *--before; c != 'H' && c != 'h' && c != 'V' && c != 'v')
                    break;
                end = before;
            }
            if (end != data.getCharPointer().findTerminatingNull())
                e.setAttribute ("d", juce::String (start, end));
        }

        for (auto* child : e.getChildIterator())
            endPathDataSafely (*child);
    }
}

std::unique_ptr<juce::XmlElement> read (const juce::MemoryBlock& bytes, const juce::String& source)
{
    auto svg = outside::parseXml (bytes, source, outside::DocumentType::withoutDeclarations, maxElements);
    if (svg == nullptr)
        return {};

    juce::String refusal;
    if (! svg->hasTagNameIgnoringNamespace ("svg"))
        refusal = "it is not an SVG document";
    else
        refusal = Check (*svg).refusal;

    if (refusal.isEmpty() && ! pictures::makeSvgPicturesSafe (*svg, maxPicturePixels))
        refusal = "its pictures hold more than " + juce::String (maxPicturePixels) + " pixels";

    if (refusal.isEmpty())
    {
        endPathDataSafely (*svg);
        return svg;
    }

    outside::logRefusal (source, refusal);
    return {};
}
}
