#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

/** Tab and Shift+Tab, round and round, through what in a root component takes keys and passes
    the owner's test (in JUCE's order of focus). What fails the test is never reached by the
    keyboard, neither by Tab nor as the focus a component that does not want it passes on. */
class FocusCycle : public juce::ComponentTraverser
{
public:
    using Test = std::function<bool (juce::Component*)>;

    FocusCycle (juce::Component& root, Test isStop);

    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

private:
    juce::Component* step (juce::Component* current, int by);

    juce::Component& root;
    Test isStop;
};
