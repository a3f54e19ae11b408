#pragma once

#include "PageFrame.h"
#include "backend/Supabase.h"

/** A product page (850 x 675 in the window): the title, the grid of cards in a viewport with
    a vertical scroll bar, a footer strip, and a line of its own while the grid is empty.
    The owner writes paddedCardCount (cards + 2) after each setProducts and lays the page out
    again (the Update and Uninstall pages do so themselves when their grid's probe lands); the
    grid is then that many thirds of a row tall. */
template <typename Grid>
class ProductPage : public juce::Component
{
public:
    ProductPage (supabase::Database& database, supabase::Client& client, const juce::String& pageTitle,
                 const juce::String& textWhileEmpty, int gridRowHeight)
        : scrollView (database, client), title (pageTitle), emptyText (textWhileEmpty), rowHeight (gridRowHeight)
    {
        pageframe::showInViewport (*this, viewport, scrollView);
    }

    void paint (juce::Graphics& g) override
    {
        pageframe::paintTitleAndFooter (g, title, getWidth());
        if (emptyText.isNotEmpty() && scrollView.cardCount() == 0)
            pageframe::paintEmptyText (g, emptyText, getWidth());
    }

    void resized() override
    {
        pageframe::layOut (scrollView, viewport, getWidth(), getHeight(), paddedCardCount, rowHeight);
    }

    Grid scrollView;
    juce::Viewport viewport;
    int paddedCardCount = 1;  ///< cards + 2

private:
    const juce::String title, emptyText;
    const int rowHeight;

    JUCE_DECLARE_NON_COPYABLE (ProductPage)
};
