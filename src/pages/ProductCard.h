#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

#include "backend/Supabase.h"
#include "platform/gui/DropShadow.h"
#include "ui/Assets.h"

/** What the Download, Update and Uninstall cards share: the shadowed, rounded panel tinted
    with the product's colour, the grey skeleton shown until the pictures arrive, the fitted
    title font and the load of the picture and logo. */
namespace productcard
{
    inline const juce::String imagesBucket { "kelm-images" };
    constexpr float cornerRadius = 16.0f;
    const juce::Colour skeletonColour { 0xff515151 };

    /** The product's colour text as an opaque colour: its hex digits read as ARGB, the alpha
        then forced to 0xff (a text without digits gives black). */
    juce::Colour colourFromText (const juce::String& text);

    /** Black at 50 %, radius 35, offset (0, 4), no spread. */
    platform::DropShadow makeShadow();

    /** The layers under a card's content: the shadow, then the rounded panel whose gradient
        runs from the product colour (grey while loading) to black at 1/1.6 of the height. */
    void paintPanel (juce::Graphics& g, platform::DropShadow& shadow, juce::Rectangle<int> bounds,
                     juce::Colour productColour, bool imagesLoaded);

    /** The skeleton's grey blocks where texts and buttons will be. */
    void paintSkeletonBlocks (juce::Graphics& g, std::initializer_list<juce::Rectangle<float>> blocks);

    /** Where a picture of this size goes when fitted into the area with its proportions kept
        and centred (a small one is enlarged); a picture without width or height keeps its own
        size at the origin. */
    juce::Rectangle<float> fittedPictureBounds (int pictureWidth, int pictureHeight, juce::Rectangle<float> area);

    /** Where a card draws its picture: stretched over the area, or fitted into it with its
        proportions kept and centred. Pictures are kept at the size they are drawn, so a paint
        never resamples them. */
    struct PictureSlot
    {
        juce::Rectangle<float> area;
        bool keepProportions = false;

        /** Where a picture of this size lies on the card. */
        juce::Rectangle<float> boundsFor (int pictureWidth, int pictureHeight) const;
    };

    /** An embedded picture at the size the slot draws it, once the image workers have scaled
        it; until then the full-size picture, which paints the same. */
    juce::Image embeddedPicture (const assets::Embedded& picture, const PictureSlot& slot);

    /** The embedded picture at the size the slot draws it when the image workers have scaled
        it already; invalid until then. Never decodes: for a paint that may come first. */
    juce::Image preparedEmbeddedPicture (const assets::Embedded& picture, const PictureSlot& slot);

    /** Has the image workers scale an embedded picture for its slot (one already scaled is
        only looked up), so that cards find it ready; whenReady, when given, is then called on
        the message thread. Message thread. */
    void prepareEmbeddedPicture (const assets::Embedded& picture, const PictureSlot& slot,
                                 std::function<void()> whenReady = {});

    /** The product's slogan in white on one line, centred in the area, never squeezed. */
    void paintSlogan (juce::Graphics& g, const juce::String& slogan, juce::Rectangle<int> area);

    /** Visby Bold at the largest height up to 32 pt at which the title fits 210 x 28 on one line. */
    juce::Font titleFontFor (const juce::String& title);

    /** A product's web link as the URL to open in the browser: only an http or https URL with
        a host and no blanks or control characters. The links come from the backend, so
        anything else (another scheme, a local file, a malformed text) is never opened. */
    std::optional<juce::URL> webLink (const juce::String& text);

    /** Opens the product's web link in the default browser when it is one; otherwise nothing. */
    void openWebLink (const juce::String& text);

    /** What the load fetched, handed to the card on the message thread. */
    struct LoadedImages
    {
        juce::Image picture;  // at its drawn size; invalid when nothing usable came
        juce::Image logo;     // drawn at the size of the logo's area; invalid without a logo
    };

    namespace detail
    {
        /** Called only while the card lives; decides whether it is a card of the loading class. */
        using Deliver = std::function<void (juce::Component& card, const LoadedImages& fetched)>;

        void startLoad (juce::Component& card, const juce::String& pictureKey, const juce::String& logoKey,
                        const PictureSlot& slot, juce::Rectangle<float> logoArea, const assets::Embedded* fallback,
                        const supabase::Client& client, Deliver deliver);
    }

    /** Starts the card's picture and logo load, only while a session is current: a job on a
        small shared pool of workers fetches the picture and the logo through the image cache,
        scales the picture to the size the slot draws it (the fallback's, when given and no
        picture came) and draws the logo into a picture of logoArea's size, centred, so that the
        message thread never reads or draws a logo; on the message thread the card's onLoaded is
        then called with both. Cards showing the same picture in the same slot share one scaled
        copy, so a picture is decoded once while cards show it. The job holds only copies; a
        card deleted meanwhile (or a component that is not a Card) is never touched, and its
        job, when it has not run yet, is dropped. */
    template <typename Card>
    void loadImages (Card& card, const juce::String& pictureKey, const juce::String& logoKey, const PictureSlot& slot,
                     juce::Rectangle<float> logoArea, const supabase::Client& client, void (Card::*onLoaded) (LoadedImages),
                     const assets::Embedded* fallback = nullptr)
    {
        detail::startLoad (card, pictureKey, logoKey, slot, logoArea, fallback, client,
                           [onLoaded] (juce::Component& component, const LoadedImages& fetched) {
            if (auto* typed = dynamic_cast<Card*> (&component))
                (typed->*onLoaded) (fetched);
        });
    }
}
