#include "MainComponent.h"

#include "ui/Assets.h"
#include "ui/SvgRenderer.h"
#include "ui/ToastManager.h"

MainComponent::MainComponent()
{
    setSize (1100, 750);
    topBarBounds = { 0, 0, getWidth(), 75 };

    addAndMakeVisible (leftTabBar);
    for (auto* page : std::initializer_list<juce::Component*> { &updateSection, &uninstallSection, &userSection })
    {
        addAndMakeVisible (page);
        page->setVisible (false);
    }
    addAndMakeVisible (downloadSection);

    appUpdater = std::make_unique<AppUpdater> (client);

    SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);

    leftTabBar.onDownloadTabClicked = [this] { setView (0); };
    leftTabBar.onUpdateTabClicked = [this] { setView (1); };
    leftTabBar.onUninstallTabClicked = [this] { setView (2); };
    leftTabBar.onUserTabClicked = [this] { setView (3); };

    auto* toasts = ToastManager::getInstance();
    addAndMakeVisible (toasts);
    toasts->setInterceptsMouseClicks (false, false);

    downloadSection.onInstalled = [this] { forceRefresh(); };
    uninstallSection.onUninstalled = [this] { forceRefresh(); };
    updateSection.onUpdated = [this] { forceRefresh(); };
}

MainComponent::~MainComponent()
{
    // The toast layer goes with the window; a later window makes a new one.
    auto* toasts = ToastManager::getInstance();
    if (auto* parent = toasts->getParentComponent())
        parent->removeChildComponent (toasts);
    delete toasts;
}

void MainComponent::resized()
{
    const auto w = getWidth(), h = getHeight();

    leftTabBar.setBounds (0, 75, 250, h - 75);
    for (auto* page : std::initializer_list<juce::Component*> { &downloadSection, &updateSection, &uninstallSection, &userSection })
        page->setBounds (250, 75, w - 250, h - 75);

    ToastManager::getInstance()->setBounds (0, 0, w, h);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141414));
    g.setColour (juce::Colours::black);
    g.fillRect (topBarBounds);

    if (logo != nullptr)
        logo->drawWithin (g, juce::Rectangle<float> (15.0f, 15.0f, 177.0f, 45.0f), juce::RectanglePlacement::centred, 1.0f);
}
