/*
 * Implements a juce::ComponentTraverser that filters JUCE's own focus order through the owner's
 * test. It steps through the result cyclically, within the root given at construction.
 */
#include "FocusCycle.h"

FocusCycle::FocusCycle (juce::Component& r, Test test) : root (r), isStop (std::move (test))
{
}

std::vector<juce::Component*> FocusCycle::getAllComponents (juce::Component* parent)
{
    auto all = juce::KeyboardFocusTraverser().getAllComponents (parent);
    // JUCE's order is kept; only the components the test rejects are removed.
    all.erase (std::remove_if (all.begin(), all.end(), [this] (auto* c) { return ! isStop (c); }), all.end());
    return all;
}

juce::Component* FocusCycle::getDefaultComponent (juce::Component* parent)
{
    const auto inside = getAllComponents (parent);
    // This is nullptr when nothing inside parent passes the test.
    return inside.empty() ? nullptr : inside.front();
}

juce::Component* FocusCycle::getNextComponent (juce::Component* current)     { return step (current, 1); }
juce::Component* FocusCycle::getPreviousComponent (juce::Component* current) { return step (current, -1); }

juce::Component* FocusCycle::step (juce::Component* current, int by)
{
    // Stepping always searches the whole root, not just the current component's parent.
    const auto all = getAllComponents (&root);
    if (all.empty())
        return nullptr;

    // From a component that is no stop (any more), the cycle starts at its first or last one.
    const auto at = std::find (all.begin(), all.end(), current);
    if (at == all.end())
        return by > 0 ? all.front() : all.back();

    const auto count = (int) all.size();
    // Adding count keeps the remainder non-negative. With three stops, index 0 and by −1 give (0 −
    // 1 + 3) % 3 = 2, and index 2 with by 1 gives 0.
    return all[(size_t) (((int) (at - all.begin()) + by + count) % count)];
}
