// One full paint of each widget of the interface kit, and of a window's stack of 20 toasts,
// into an image the size of the widget. Reported per paint.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/animation/Clock.h"
#include "ui/Assets.h"
#include "ui/CardDownloadButton.h"
#include "ui/ProgressBar.h"
#include "ui/ReadMoreButton.h"
#include "ui/SVGIconButton.h"
#include "ui/SelectorButton.h"
#include "ui/ToastManager.h"
#include "ui/VSButton.h"
#include "ui/VSCheckboxButton.h"
#include "ui/VSIconButton.h"

namespace
{
    void paintRepeatedly (benchmark::State& state, juce::Component& component)
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);

        for (auto _ : state)
        {
            component.paintEntireComponent (g, false);
            benchmark::DoNotOptimize (image.getPixelAt (0, 0));
        }
    }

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
    button.hover = 0.5f;
    paintWidget (state, button, 174, 40);
}

static void VSButtonDisabled (benchmark::State& state)
{
    VSButton button ("Sign Out", assets::signOutIcon.data, assets::signOutIcon.size);
    button.setEnabled (false);
    paintWidget (state, button, 174, 40);
}

static void SelectorButtonSelected (benchmark::State& state)
{
    SelectorButton row ("AudioUnit");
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
    vkanim::SteppedClock clock;
    Toast toast ("Vexley Kelm Orchestral Strings installed!", juce::Colour (0xff28ba32),
                 assets::checkIcon.data, assets::checkIcon.size);
    clock.advance (200.0);
    paintRepeatedly (state, toast);
}

static void ToastStackOfTwenty (benchmark::State& state)
{
    vkanim::SteppedClock clock;
    juce::Component window;
    window.setSize (1100, 750);
    std::unique_ptr<ToastManager> manager (ToastManager::getInstance());
    window.addAndMakeVisible (*manager);
    manager->setBounds (window.getLocalBounds());

    for (int i = 0; i < 20; ++i)
        manager->showToast ("Notice number " + juce::String (i + 1), juce::Colour (0xff2d2d2d),
                            assets::trashIcon.data, assets::trashIcon.size);
    clock.advance (200.0);

    paintRepeatedly (state, window);
}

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

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
