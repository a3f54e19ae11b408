#include "MainComponent.h"

MainComponent::MainComponent()
{
    setSize (1100, 750);
}

MainComponent::~MainComponent() = default;

void MainComponent::showUpdateSection()
{
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
