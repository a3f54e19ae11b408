#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** Where the cards of a grid go: three to a row from the top-left corner, one place each. */
struct CardGeometry
{
    int left, top, columnStep, rowStep, width, height;

    static constexpr int columns = 3;

    juce::Rectangle<int> boundsOf (int place) const;

    /** The places, out of count, whose bounds reach into the rows the area spans. */
    juce::Range<int> placesIn (juce::Rectangle<int> area, int count) const;
};

namespace cardgrid
{
    /** The part of the grid its viewport shows, in the grid's coordinates: the bounds of the
        viewport's content holder. A grid in no viewport counts as showing its top, as large
        as the pages' viewport is. */
    juce::Rectangle<int> viewedArea (const juce::Component& grid);
}

/** A grid of product cards whose cost follows the screen, as a list box's rows do: it keeps a
    place for every card it shows, but a card component only for the places in or near what its
    viewport shows (a view's height above and below); cards more than two views' heights away
    are deleted as the view scrolls, except those that must stay (a run in flight), and come
    back when it scrolls near them again. So a catalogue of any length builds, lays out, hit
    tests, paints and loads pictures only for a screenful or so of cards. Message thread only. */
template <typename Card>
class CardGrid : public juce::Component
{
public:
    explicit CardGrid (CardGeometry cardGeometry) : geometry (cardGeometry) {}

    /** The number of cards the grid shows, whether or not their components exist now. */
    int cardCount() const { return placeCount; }

    /** The card at the place, made now when it is not there (it goes again when it lies far
        from the view, unless it must stay); null for a place the grid does not have. */
    Card* cardAt (int place)
    {
        if (place < 0 || place >= placeCount)
            return nullptr;
        const int index = indexFor (place);
        if (index < cards.size() && cardPlaces[index] == place)
            return cards[index];
        return insertCard (index, place);
    }

    /** The place of one of the cards, or -1. */
    int placeOf (const Card* card) const
    {
        const int index = cards.indexOf (card);
        return index < 0 ? -1 : cardPlaces[index];
    }

    void resized() override
    {
        for (int i = 0; i < cards.size(); ++i)
            cards[i]->setBounds (geometry.boundsOf (cardPlaces[i]));
        showNearView();
    }

    // The viewport scrolls the grid by moving it, and resizes it by resizing its holder.
    void moved() override { showNearView(); }
    void parentSizeChanged() override { showNearView(); }

    /** The card components that exist now, in grid order. */
    juce::OwnedArray<Card> cards;

    const CardGeometry geometry;

protected:
    /** A new card for the place, with its callbacks wired; the grid adds and places it. */
    virtual Card* makeCard (int place) = 0;

    /** Whether the card must stay although it lies far from the view, or its product has left. */
    virtual bool mustStay (const Card&) const { return false; }

    /** Replaces the places with count new ones: a card that must stay keeps the first new
        place of its product (productIdAt tells a place's product) that no other kept card has;
        one whose product has no place left gets a place added after the others, through
        addPlaceFor, which must extend the grid's own list by one. Every other card goes, the
        last first; the cards near the view are then made for the new places. Returns whether
        any card stayed. */
    bool replacePlaces (int count, const std::function<int (int place)>& productIdAt,
                        const std::function<void (const Card&)>& addPlaceFor)
    {
        juce::OwnedArray<Card> earlier;
        earlier.swapWith (cards);
        cardPlaces.clearQuick();
        placeCount = count;

        juce::Array<Card*> staying;
        for (int i = earlier.size(); --i >= 0;)
            if (mustStay (*earlier[i]))
                staying.insert (0, earlier.removeAndReturn (i));

        for (auto* card : staying)
        {
            int place = 0;
            while (place < placeCount && (productIdAt (place) != card->product.id || isTaken (place)))
                ++place;
            if (place == placeCount)
            {
                addPlaceFor (*card);
                ++placeCount;
            }
            const int index = indexFor (place);
            cards.insert (index, card);
            cardPlaces.insert (index, place);
            card->setBounds (geometry.boundsOf (place));
        }

        earlier.clear();
        resized();
        repaint();
        return ! staying.isEmpty();
    }

private:
    juce::Array<int> cardPlaces;  ///< the place of each card, ascending
    int placeCount = 0;

    int indexFor (int place) const
    {
        int lo = 0, hi = cardPlaces.size();
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (cardPlaces[mid] < place)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    bool isTaken (int place) const
    {
        const int index = indexFor (place);
        return index < cardPlaces.size() && cardPlaces[index] == place;
    }

    Card* insertCard (int index, int place)
    {
        auto* card = makeCard (place);
        cards.insert (index, card);
        cardPlaces.insert (index, place);
        card->setBounds (geometry.boundsOf (place));
        addAndMakeVisible (card);
        return card;
    }

    /** Makes the cards near the view and deletes those far from it. */
    void showNearView()
    {
        const auto viewed = cardgrid::viewedArea (*this);
        const auto near = geometry.placesIn (viewed.expanded (0, viewed.getHeight()), placeCount);
        const auto far = geometry.placesIn (viewed.expanded (0, 2 * viewed.getHeight()), placeCount);

        for (int i = cards.size(); --i >= 0;)
        {
            if (! far.contains (cardPlaces[i]) && ! mustStay (*cards[i]))
            {
                cardPlaces.remove (i);
                cards.remove (i);
            }
        }

        for (int place = near.getStart(); place < near.getEnd(); ++place)
            if (! isTaken (place))
                insertCard (indexFor (place), place);
    }

    JUCE_DECLARE_NON_COPYABLE (CardGrid)
};
