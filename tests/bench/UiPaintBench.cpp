// One full paint of each widget of the interface kit, and of a window's stack of 20 toasts,
// into an image the size of the widget. Reported per paint. The loading screen is also
// measured as its timer repaints it (only the ring's area) and as a turn costs while hidden.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/Clock.h"
#include "ui/Assets.h"
#include "ui/AnalyticsConsentPopUp.h"
#include "ui/CardDownloadButton.h"
#include "ui/ChangeNamePopUp.h"
#include "ui/Credits.h"
#include "ui/InputBox.h"
#include "ui/InstallSelectorPopUp.h"
#include "ui/Overlay.h"
#include "ui/ProgressBar.h"
#include "ui/ReadMoreButton.h"
#include "ui/SVGIconButton.h"
#include "ui/SelectorButton.h"
#include "ui/StateScreens.h"
#include "ui/TabBarButton.h"
#include "ui/ToastManager.h"
#include "ui/UserButton.h"
#include "ui/VSButton.h"
#include "ui/VSCheckboxButton.h"
#include "ui/VSIconButton.h"

namespace
{
    // Makes one image the size the component already has and one Graphics on it, then paints into
    // the same image on every iteration without clearing it, so the timing covers the paint alone;
    // callers must size the component first, as paintWidget does.
    void paintRepeatedly (benchmark::State& state, juce::Component& component)
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);

        for (auto _ : state)
        {
            component.paintEntireComponent (g, false);
            // Reading a pixel of the result and passing it to DoNotOptimize keeps the paint's
            // output in use, so the loop body cannot be dropped as dead work.
            benchmark::DoNotOptimize (image.getPixelAt (0, 0));
        }
    }

    // Sizes the widget before the image is made from its size, so each benchmark paints exactly
    // the width and height given here.
    template <typename Widget>
    void paintWidget (benchmark::State& state, Widget& widget, int width, int height)
    {
        widget.setSize (width, height);
        paintRepeatedly (state, widget);
    }
}

static void VSButtonWithIcon (benchmark::State& state)
{
    VSButton button ("Install", assets::downloadIcon.data, assets::downloadIcon.size);
    // A hover value of 0.5, so the paint covers a state part way between no hover and full hover
    // rather than either end.
    button.hover = 0.5f;
    paintWidget (state, button, 174, 40);
}

static void VSButtonDisabled (benchmark::State& state)
{
    VSButton button ("Sign Out", assets::signOutIcon.data, assets::signOutIcon.size);
    // The same button disabled, timed on its own to compare with the enabled paint above.
    button.setEnabled (false);
    paintWidget (state, button, 174, 40);
}

static void SelectorButtonSelected (benchmark::State& state)
{
    SelectorButton row ("AudioUnit");
    // Selected and fully hovered at once, so both states are drawn in the same paint.
    row.selected = true;
    row.hover = 1.0f;
    paintWidget (state, row, 270, 28);
}

static void CardDownloadButtonEnabled (benchmark::State& state)
{
    CardDownloadButton button ("Install");
    paintWidget (state, button, 174, 32);
}

static void CardDownloadButtonDisabled (benchmark::State& state)
{
    CardDownloadButton button ("Install");
    // The disabled counterpart of CardDownloadButtonEnabled, at the same 174 by 32 size.
    button.setEnabled (false);
    paintWidget (state, button, 174, 32);
}

static void SVGIconButtonGlobe (benchmark::State& state)
{
    SVGIconButton button ("Website");
    paintWidget (state, button, 32, 32);
}

static void ReadMoreButtonHovered (benchmark::State& state)
{
    ReadMoreButton button ("Read more", assets::readMoreArrowIcon.data, assets::readMoreArrowIcon.size,
                           assets::readMoreArrowHoverIcon.data, assets::readMoreArrowHoverIcon.size);
    button.hover = 1.0f;
    paintWidget (state, button, 80, 17);
}

static void VSIconButtonHalfHover (benchmark::State& state)
{
    VSIconButton button ("", assets::editNameIcon.data, assets::editNameIcon.size,
                         assets::editNameHoverIcon.data, assets::editNameHoverIcon.size);
    button.hover = 0.5f;
    paintWidget (state, button, 13, 13);
}

static void VSCheckboxButtonOn (benchmark::State& state)
{
    VSCheckboxButton box ("Allow anonymous statistics");
    box.setToggleState (true, juce::dontSendNotification);
    paintWidget (state, box, 250, 26);
}

static void ProgressBarDownloading (benchmark::State& state)
{
    ProgressBar bar;
    bar.label = "Downloading";
    bar.progress = 0.6f;
    bar.displayedProgress = 0.5f;
    paintWidget (state, bar, 174, 32);
}

static void ToastWithIcon (benchmark::State& state)
{
    // The stepped clock is made before the toast, then advanced by 200 after it, so the toast is
    // painted 200 later on that clock than when it was created.
    platform::SteppedClock clock;
    Toast toast ("Vexley Kelm Orchestral Strings installed!", juce::Colour (0xff28ba32),
                 assets::checkIcon.data, assets::checkIcon.size);
    clock.advance (200.0);
    // No setSize here: the toast is painted at whatever size its constructor gave it.
    paintRepeatedly (state, toast);
}

static void ToastStackOfTwenty (benchmark::State& state)
{
    platform::SteppedClock clock;
    juce::Component window;
    window.setSize (1100, 750);
    // The unique_ptr owns the pointer from getInstance and deletes it when the benchmark returns;
    // declared after window, it is destroyed before the window.
    std::unique_ptr<ToastManager> manager (ToastManager::getInstance());
    window.addAndMakeVisible (*manager);
    manager->setBounds (window.getLocalBounds());

    // Twenty toasts with distinct texts, "Notice number 1" to "Notice number 20", all on the one
    // manager.
    for (int i = 0; i < 20; ++i)
        manager->showToast ("Notice number " + juce::String (i + 1), juce::Colour (0xff2d2d2d),
                            assets::trashIcon.data, assets::trashIcon.size);
    clock.advance (200.0);

    // Paints the 1100 by 750 window, so the time includes the manager and every toast it holds.
    paintRepeatedly (state, window);
}

static void TabBarButtonSelectedWithBadge (benchmark::State& state)
{
    TabBarButton tab ("Update", assets::updateTabIcon.data, assets::updateTabIcon.size);
    tab.selected = true;
    tab.hover = 0.5f;
    // A three-digit badge on a selected, half-hovered tab.
    tab.badgeCount = 123;
    paintWidget (state, tab, 230, 36);
}

static void UserButtonLongName (benchmark::State& state)
{
    // A long name on a 230-wide button, with full hover.
    UserButton user ("Maximiliane Annabelle Featherstonehaugh-Cholmondeley");
    user.hover = 1.0f;
    paintWidget (state, user, 230, 42);
}

static void InputBoxWithText (benchmark::State& state)
{
    InputBox field;
    field.hover = 1.0f;
    field.editor.setText ("someone@example.com");
    paintWidget (state, field, 277, 40);
}

static void OverlayWholeWindow (benchmark::State& state)
{
    Overlay overlay;
    overlay.opacity = 1.0f;
    paintWidget (state, overlay, 1100, 750);
}

static void InstallSelectorPopUpShown (benchmark::State& state)
{
    InstallSelectorPopUp popUp;
    popUp.title = "Install Vexley Kelm Orchestral Strings";
    // The chained assignment selects both the AU and the VST3 rows.
    popUp.auRow.selected = popUp.vst3Row.selected = true;
    paintWidget (state, popUp, 357, 225);
}

static void AnalyticsConsentPopUpShown (benchmark::State& state)
{
    AnalyticsConsentPopUp popUp;
    paintWidget (state, popUp, 357, 200);
}

static void ChangeNamePopUpShown (benchmark::State& state)
{
    ChangeNamePopUp popUp;
    popUp.nameBox.editor.setText ("Ada Lovelace");
    paintWidget (state, popUp, 357, 146);
}

static void CreditsPanel (benchmark::State& state)
{
    Credits credits;
    paintWidget (state, credits, 251, 152);
}

static void LoadingScreenWhole (benchmark::State& state)
{
    LoadingScreen screen;
    // A fixed ring angle, so every iteration paints the same picture of the whole screen.
    screen.angle = 1.0f;
    paintWidget (state, screen, 1100, 750);
}

/** What a turn of the ring repaints: the screen clipped to the ring's area. */
static void LoadingScreenTurn (benchmark::State& state)
{
    LoadingScreen screen;
    screen.setSize (1100, 750);
    juce::Image image (juce::Image::ARGB, 1100, 750, true);
    juce::Graphics g (image);
    // The clip is 142 by 142 starting at (479, 304), whose centre is (550, 375), the centre of the
    // 1100 by 750 screen; it is set once and stays on the reused Graphics for every iteration.
    g.reduceClipRegion (479, 304, 142, 142);

    for (auto _ : state)
    {
        // Advancing the angle by turnStep each iteration paints a new ring position each time, as
        // successive timer turns would.
        screen.angle += LoadingScreen::turnStep;
        screen.paintEntireComponent (g, false);
        // (550, 375) is the centre of the clipped area, so the pixel read lies inside what was
        // painted.
        benchmark::DoNotOptimize (image.getPixelAt (550, 375));
    }
}

/** A timer turn of the hidden screen. */
static void LoadingScreenHiddenTurn (benchmark::State& state)
{
    LoadingScreen screen;
    screen.setSize (1100, 750);
    // Hidden, so the loop measures a timer turn's own work with no paint at all.
    screen.setVisible (false);

    // Calls timerCallback directly on each iteration instead of waiting for a timer.
    for (auto _ : state)
        screen.timerCallback();

    // Using the angle once after the loop keeps the calls' effect on it observed.
    benchmark::DoNotOptimize (screen.angle);
}

static void NoInternetScreenWhole (benchmark::State& state)
{
    NoInternetScreen screen;
    paintWidget (state, screen, 1100, 750);
}

static void UpdateRequiredScreenWhole (benchmark::State& state)
{
    UpdateRequiredScreen screen;
    paintWidget (state, screen, 1100, 750);
}

static void UpdatingScreenWhole (benchmark::State& state)
{
    UpdatingScreen screen;
    // Half progress with a status text, so the bar and the text are both drawn.
    screen.progress = 0.5f;
    screen.statusText = "48.2 MB of 96.4 MB";
    paintWidget (state, screen, 1100, 750);
}

// Each registration adds one benchmark; they run in this order unless a filter is given on the
// command line.
BENCHMARK (VSButtonWithIcon);
BENCHMARK (VSButtonDisabled);
BENCHMARK (SelectorButtonSelected);
BENCHMARK (CardDownloadButtonEnabled);
BENCHMARK (CardDownloadButtonDisabled);
BENCHMARK (SVGIconButtonGlobe);
BENCHMARK (ReadMoreButtonHovered);
BENCHMARK (VSIconButtonHalfHover);
BENCHMARK (VSCheckboxButtonOn);
BENCHMARK (ProgressBarDownloading);
BENCHMARK (ToastWithIcon);
BENCHMARK (ToastStackOfTwenty);
BENCHMARK (TabBarButtonSelectedWithBadge);
BENCHMARK (UserButtonLongName);
BENCHMARK (InputBoxWithText);
BENCHMARK (OverlayWholeWindow);
BENCHMARK (InstallSelectorPopUpShown);
BENCHMARK (AnalyticsConsentPopUpShown);
BENCHMARK (ChangeNamePopUpShown);
BENCHMARK (CreditsPanel);
BENCHMARK (LoadingScreenWhole);
BENCHMARK (LoadingScreenTurn);
BENCHMARK (LoadingScreenHiddenTurn);
BENCHMARK (NoInternetScreenWhole);
BENCHMARK (UpdateRequiredScreenWhole);
BENCHMARK (UpdatingScreenWhole);

int main (int argc, char** argv)
{
    // The JUCE GUI initialiser lives for all of main, so it is set up before any benchmark makes a
    // widget and stays until they all finish.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Always returns 0; the results are only reported, not judged.
    return 0;
}
