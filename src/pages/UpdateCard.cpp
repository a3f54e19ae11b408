/*
 * Shows an installed product's installed and latest versions with up to three release notes, and
 * reinstalls the latest version over the formats found on disk. The latest version is read once in
 * the constructor from DataRepository; without one, hasVersion stays false and Read more does
 * nothing. Install passes the formats, the progress bar and the button to productcard::runInstall.
 * updateFinished reports the outcome: it re-enables the button only after a failure and calls
 * onUpdated after a success.
 */
#include "UpdateCard.h"
#include "CardInstall.h"
#include "PageToasts.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"
#include "ui/SvgRenderer.h"

UpdateCard::UpdateCard (const Product& p, const InstalledPluginInfo& info, supabase::Database& db, supabase::Client& c)
    : PluginCard (p, info, db, c),
      readMoreButton ("Read more", assets::readMoreArrowIcon.data, assets::readMoreArrowIcon.size,
                      assets::readMoreArrowHoverIcon.data, assets::readMoreArrowHoverIcon.size),
      updateButton ("Install", assets::refreshIcon.data, assets::refreshIcon.size)
{
    addAndMakeVisible (updateButton);
    addChildComponent (progressBar);
    updateButton.fontSize = 14.0f;
    updateButton.fixedFontSize = true;
    updateButton.backgroundColour = juce::Colours::white;
    updateButton.textColour = juce::Colours::black;

    SvgRenderer::loadFromData (addedIcon, assets::addedIcon.data, assets::addedIcon.size);
    SvgRenderer::loadFromData (changedIcon, assets::changedIcon.data, assets::changedIcon.size);
    SvgRenderer::loadFromData (fixedIcon, assets::fixedIcon.data, assets::fixedIcon.size);

    updateButton.onClick = [this] { installUpdate(); };

    if (const auto latest = DataRepository::getInstance().getLatestVersion (product.id))
    {
        latestVersion = *latest;
        hasVersion = true;
        // The repaint lets paintContent draw the version and notes just read.
        repaint();
    }

    addAndMakeVisible (readMoreButton);
    readMoreButton.onClick = [this] {
        if (hasVersion)
            productcard::openWebLink (product.changelogLink);
    };
}

void UpdateCard::installUpdate()
{
    // Every format found, plus application data when present, is reinstalled, so the update covers
    // exactly what is installed.
    FormatSelection installed;
    installed.vst3 = installedInfo.hasVST3;
    installed.aax = installedInfo.hasAAX;
    installed.au = installedInfo.hasAU;
    installed.content = installedInfo.hasAppData;

    productcard::runInstall (*this, progressBar, updateButton, run, latestVersion, client, installed,
                             [this] (bool ok) { updateFinished (ok); });
}

void UpdateCard::updateFinished (bool ok)
{
    if (! ok)
    {
        updateButton.setEnabled (true);
        pagetoasts::showError ("Update failed");
        return;
    }

    // After a success the button stays disabled, so this card cannot run the same update twice.
    updateButton.setEnabled (false);

    auto* properties = new juce::DynamicObject();
    properties->setProperty ("plugin", product.title);
    properties->setProperty ("from_version", installedInfo.version);
    properties->setProperty ("to_version", latestVersion.version);
    posthog::event ("plugin_updated", juce::var (properties));

    pagetoasts::showSuccess (product.title + " updated!");

    if (onUpdated)
        onUpdated();
}

const juce::Drawable* UpdateCard::iconFor (const juce::String& noteType) const
{
    if (noteType == "Added")
        return addedIcon.get();
    if (noteType == "Changed")
        return changedIcon.get();
    if (noteType == "Fixed")
        return fixedIcon.get();
    return nullptr;  // another kind shows its text alone
}

void UpdateCard::paintContent (juce::Graphics& g)
{
    const juce::Rectangle<int> labels (12, 172, 207, 12), versions (12, 185, 207, 20);

    g.setColour (juce::Colour (0xffaaaaaa));
    g.setFont (Fonts::getClashGrotesk().withPointHeight (10.0f));
    // Both labels share one rectangle and are told apart only by justification: left for the
    // installed version, right for the new one.
    g.drawText ("Installed version:", labels, juce::Justification::centredLeft, true);
    g.drawText ("New version:", labels, juce::Justification::centredRight, true);

    g.setColour (juce::Colours::white);
    g.setFont (Fonts::getClashGrotesk().withPointHeight (16.0f));
    g.drawText (installedInfo.version, versions, juce::Justification::centredLeft, true);
    g.drawText (latestVersion.version, versions, juce::Justification::centredRight, true);

    g.setFont (Fonts::getVisbyBold().withPointHeight (14.0f));
    g.drawText ("What's new?", juce::Rectangle<int> (12, 209, 207, 22), juce::Justification::centredLeft, true);

    g.setFont (Fonts::getClashGrotesk().withPointHeight (12.0f));
    const auto& notes = latestVersion.releaseNotes;
    // Only three notes fit. Rows step 19 px from y 232, so the third starts at 270 and ends at
    // 284, above Read more at 290.
    for (int k = 0; k < juce::jmin (3, notes.size()); ++k)
    {
        const int y = 232 + 19 * k;
        // Note kinds must match exactly; for example, "fixed" in lower case gets no icon. The text
        // keeps its indent at x 34 either way.
        if (const auto* icon = iconFor (notes.getReference (k).type))
            icon->drawWithin (g, { 14.0f, (float) y, 14.0f, 14.0f }, juce::RectanglePlacement::centred, 1.0f);
        g.drawText (notes.getReference (k).content, juce::Rectangle<int> (34, y, 188, 14), juce::Justification::topLeft, true);
    }
}

void UpdateCard::resized()
{
    updateButton.setBounds (12, 319, 208, 32);
    // The progress bar lies exactly over the Install button. It is created hidden and handed to
    // runInstall together with the button.
    progressBar.setBounds (12, 319, 208, 32);
    readMoreButton.setBounds (9, 290, 90, 17);
}
