// The sidebar: one entry selected at a time, the owner told after the selection moved.
#include "PagesTestSupport.h"
#include "pages/LeftTabBar.h"

namespace
{
    // The selected flag of each of the four entries, compared as one value so a single assertion
    // shows that just one entry is selected.
    struct Entries
    {
        bool download, update, uninstall, user;
        bool operator== (const Entries& o) const { return download == o.download && update == o.update && uninstall == o.uninstall && user == o.user; }
    };

    // Reads the flags straight from the bar's public members, in the order download, update,
    // uninstall, user.
    Entries selection (const LeftTabBar& bar)
    {
        return { bar.downloadTab.selected, bar.updateTab.selected, bar.uninstallTab.selected, bar.userButton.selected };
    }

    // Lets gtest print a failing Entries as four digits in the same order, as a plain ostream
    // prints bools as 0 or 1; for example 0010 is the uninstall tab alone.
    std::ostream& operator<< (std::ostream& out, const Entries& e)
    {
        return out << e.download << e.update << e.uninstall << e.user;
    }
}

class Sidebar : public ::testing::Test
{
protected:
    // This size gives the layout checked below: 10-pixel margins make entries 250 - 2 × 10 = 230
    // wide, and the user button ends 10 above the bottom, at 675 - 10 - 42 = 623.
    void SetUp() override { bar.setSize (250, 675); }

    /** A real click on the entry, through the window's peer. */
    void click (juce::Button& entry)
    {
        // The press and release are sent to the bar, so the entry's centre is mapped into the
        // bar's coordinates to land on the entry.
        const auto centre = bar.getLocalArea (&entry, entry.getLocalBounds()).getCentre().toFloat();
        vktest::pressMouse (bar, centre);
        vktest::releaseMouse (bar, centre);
    }

    LeftTabBar bar;
};

TEST_F (Sidebar, StartsOnDownloadWithTheEntriesInTheirPlaces)
{
    EXPECT_EQ (selection (bar), (Entries { true, false, false, false }));
    // Tabs are 36 high with a 10-pixel gap, so they start at 10, 56 and 102.
    EXPECT_EQ (bar.downloadTab.getBounds(), juce::Rectangle<int> (10, 10, 230, 36));
    EXPECT_EQ (bar.updateTab.getBounds(), juce::Rectangle<int> (10, 56, 230, 36));
    EXPECT_EQ (bar.uninstallTab.getBounds(), juce::Rectangle<int> (10, 102, 230, 36));
    EXPECT_EQ (bar.userButton.getBounds(), juce::Rectangle<int> (10, 623, 230, 42));
    EXPECT_EQ (bar.userButton.getButtonText(), "User");
    EXPECT_EQ (bar.updateTab.badgeCount, 0);

    bar.updateTab.badgeCount = 3;
    const auto image = kittest::paintAndSave (bar, juce::Colours::red, "sidebar");
    // Both probes are in the left margin, between the last tab and the user button, where only the
    // sidebar's background should show.
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (5, 300), juce::Colour (0xff1a1a1a)));
    EXPECT_TRUE (kittest::colourNear (image.getPixelAt (5, 600), juce::Colour (0xff1a1a1a)));
}

TEST_F (Sidebar, AClickSelectsTheEntryAloneThenCallsItsCallbackOnce)
{
    // A window on the desktop is needed because the clicks go through its peer.
    vktest::DesktopWindow window (bar, { 0, 0, 250, 675 });

    // No callbacks set: the selection moves all the same.
    click (bar.uninstallTab);
    EXPECT_EQ (selection (bar), (Entries { false, false, true, false }));

    juce::StringArray calls;
    bar.onDownloadTabClicked = [&] { calls.add ("download"); };
    // Checks the order of steps: the tab is already selected when its callback runs.
    bar.onUpdateTabClicked = [&] { calls.add ("update"); EXPECT_TRUE (bar.updateTab.selected) << "selected before the call"; };
    bar.onUninstallTabClicked = [&] { calls.add ("uninstall"); };
    bar.onUserTabClicked = [&] { calls.add ("user"); };

    click (bar.updateTab);
    EXPECT_EQ (selection (bar), (Entries { false, true, false, false }));
    click (bar.userButton);
    EXPECT_EQ (selection (bar), (Entries { false, false, false, true })) << "the user button deselects all three tabs";
    // A second click on the already selected user button still calls its callback, which the
    // recorded calls below show.
    click (bar.userButton);
    click (bar.downloadTab);
    EXPECT_EQ (selection (bar), (Entries { true, false, false, false }));
    EXPECT_EQ (calls, juce::StringArray ({ "update", "user", "user", "download" })) << "a selected entry clicked again calls again";

    // select() moves the selection without any callback, so calls stays at four.
    bar.select (bar.uninstallTab);
    EXPECT_EQ (selection (bar), (Entries { false, false, true, false }));
    EXPECT_EQ (calls.size(), 4) << "selecting from outside calls nothing";
}
