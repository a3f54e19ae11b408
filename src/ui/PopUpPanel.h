#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>
#include "KeyPressTracker.h"

/** What the pop-ups share: their panel and how they read Return and Escape. */
namespace popup
{
    enum class Key { other, primary, close };

    /** Return or Escape without Shift, Control, Option or Command; anything else is other. */
    Key keyOf (const juce::KeyPress&);

    /** The panel's rounded background (corner 10) over the whole component. */
    void paintPanel (juce::Graphics&, const juce::Component& panel, juce::Colour background);

    /** Makes the pop-up want the keyboard focus, and its buttons take none: no focus is drawn
        on them, so a button holding it would take Return unseen (a row or "Don't allow" would
        swallow it). Return and Escape act on the pop-up, also after a click on a button. */
    void takeKeysFor (juce::Component& panel, std::initializer_list<juce::Button*> buttons);

    /** Whether a pop-up may act on Return or Escape now. A key pressed while the pop-up grows
        in was meant for what stood there before, and so is every repeat of it: the pop-up acts
        only once it has fully appeared (and `settleMs` more have passed), and only on a press
        that follows a release; a key already down when it starts to appear acts only once it
        has been released. Open until the owner first shows the pop-up. */
    class AppearanceGate
    {
    public:
        AppearanceGate (juce::Component& panel, double settleMs);

        /** The owner: the pop-up starts to appear; it has fully appeared. */
        void appearing();
        void appeared();

        /** Asked by the pop-up for each Return or Escape it would act on. */
        bool letsKeyAct (const juce::KeyPress&);

    private:
        KeyPressTracker presses;
        const double settleMs;
        bool isAppearing = false;
        std::optional<double> appearedAt;
    };
}
