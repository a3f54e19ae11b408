#include "KitTestSupport.h"
#include "ui/FocusCycle.h"

namespace
{
    /** A box in a row of boxes that take keys, named for the test's messages. */
    struct Box : juce::Component
    {
        explicit Box (const juce::String& name) : juce::Component (name) { setWantsKeyboardFocus (true); }
    };
}

// The cycle goes round the stops in JUCE's order (left to right here), both ways, and never
// reaches a component that fails the owner's test, not even as a parent's default focus.
TEST (FocusCycle, GoesRoundTheStopsAloneBothWays)
{
    juce::Component root;
    Box a ("a"), b ("b"), hidden ("hidden"), c ("c");
    juce::Component holder;
    Box inHolder ("in holder");
    int x = 0;
    for (auto* box : { &a, &b, &hidden, &c })
    {
        root.addAndMakeVisible (box);
        box->setBounds (x, 0, 10, 10);
        x += 20;
    }
    root.addAndMakeVisible (holder);
    holder.setBounds (x, 0, 30, 10);
    holder.addAndMakeVisible (inHolder);
    inHolder.setBounds (0, 0, 10, 10);

    bool holderSeen = true;
    FocusCycle cycle (root, [&] (juce::Component* comp) { return comp != &hidden && (holderSeen || comp != &inHolder); });

    EXPECT_EQ (cycle.getAllComponents (&root), (std::vector<juce::Component*> { &a, &b, &c, &inHolder }));
    EXPECT_EQ (cycle.getNextComponent (&b), &c) << "past the one that fails the test";
    EXPECT_EQ (cycle.getNextComponent (&inHolder), &a) << "round from the last";
    EXPECT_EQ (cycle.getPreviousComponent (&a), &inHolder) << "round from the first";
    EXPECT_EQ (cycle.getPreviousComponent (&c), &b);
    EXPECT_EQ (cycle.getNextComponent (&hidden), &a) << "from a component that is no stop: the first";
    EXPECT_EQ (cycle.getPreviousComponent (&hidden), &inHolder) << "and backwards the last";
    EXPECT_EQ (cycle.getDefaultComponent (&holder), &inHolder);

    holderSeen = false;
    EXPECT_EQ (cycle.getDefaultComponent (&holder), nullptr) << "a parent passes on no focus to what is not a stop";
    EXPECT_EQ (cycle.getNextComponent (&c), &a);

    FocusCycle none (root, [] (juce::Component*) { return false; });
    EXPECT_EQ (none.getNextComponent (&a), nullptr);
    EXPECT_EQ (none.getPreviousComponent (&a), nullptr);
}
