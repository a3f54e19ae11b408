#include "CardGrid.h"

juce::Rectangle<int> CardGeometry::boundsOf (int place) const
{
    return { left + columnStep * (place % columns), top + rowStep * (place / columns), width, height };
}

juce::Range<int> CardGeometry::placesIn (juce::Rectangle<int> area, int count) const
{
    if (area.isEmpty() || count <= 0)
        return {};

    // Rows whose cards reach below the area's top, up to the last that starts above its bottom.
    const auto floorDiv = [] (int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int firstRow = juce::jmax (0, floorDiv (area.getY() - top - height, rowStep) + 1);
    const int lastRow = floorDiv (area.getBottom() - 1 - top, rowStep);
    if (lastRow < firstRow)
        return {};

    const auto first = (juce::int64) firstRow * columns, end = ((juce::int64) lastRow + 1) * columns;
    return { (int) juce::jmin ((juce::int64) count, first), (int) juce::jmin ((juce::int64) count, end) };
}

namespace cardgrid
{
juce::Rectangle<int> viewedArea (const juce::Component& grid)
{
    // The pages' viewport: 846 x 553 under the title, over the footer.
    if (const auto* holder = grid.getParentComponent())
        return holder->getLocalBounds() - grid.getPosition();
    return { 0, 0, 846, 553 };
}
}
