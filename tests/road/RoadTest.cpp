// A new user's road through the built app, driven from outside as the user would drive it;
// every step's screenshot lands in the test output folder under "road".
#include "Road.h"
#include "TestSupport.h"

TEST (Road, ANewUsersRoad)
{
    road::Road road;
    ASSERT_TRUE (road.startWorld());
    ASSERT_TRUE (road.startApp());

    // First start: the intro plays over the desktop while the window waits.
    double introFrom = 0.0;
    ASSERT_TRUE (road.step ("the intro plays on the first start", 15000, [&] {
        if (road.windows ("Vexley Kelm intro").isEmpty() || road.mainWindow().isNotEmpty())
            return false;
        introFrom = juce::Time::getMillisecondCounterHiRes();
        return true;
    }));
    ASSERT_TRUE (road.step ("the logo stands in the intro", 5000, [&] {
        return juce::Time::getMillisecondCounterHiRes() - introFrom > 3000.0 && road.mainWindow().isEmpty();
    }));
    ASSERT_TRUE (road.step ("the window shows when the intro ends, and the intro is remembered", 15000, [&] {
        return road.mainWindowPainted() && road.introSeenStored() && road.windows ("Vexley Kelm intro").isEmpty();
    }));

    // The next start goes straight to the window.
    ASSERT_TRUE (road.quitApp());
    ASSERT_TRUE (road.startApp());
    ASSERT_TRUE (road.step ("a later start shows the window at once", 5000, [&] {
        return road.mainWindowPainted() && road.windows ("Vexley Kelm intro").isEmpty();
    }));
}
