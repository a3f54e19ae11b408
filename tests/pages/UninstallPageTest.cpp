// The Uninstall page: the cards' choice of formats, the grid's refresh, and the uninstall
// through the real helper under this test's system root with the toasts that follow.
#include "ChildProgram.h"
#include "PagesTestSupport.h"
#include "pages/UninstallSection.h"
#include "platform/SystemRoot.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using pagestest::errorColour;
using pagestest::hasToast;
using pagestest::installedFile;
using pagestest::removalColour;
using pagestest::toasts;
using vktest::formats;

namespace
{
    /** A click as the user makes it: press and release in the middle. */
    void click (juce::Component& component)
    {
        // Unlike the sidebar's click, the press and release go to the component itself, at its own
        // centre.
        const auto centre = component.getLocalBounds().getCentre().toFloat();
        vktest::pressMouse (component, centre);
        vktest::releaseMouse (component, centre);
    }

    juce::StringArray toastTexts()
    {
        // Collects texts in the order the toasts are held, so comparing arrays checks both count
        // and order.
        juce::StringArray texts;
        for (auto* toast : toasts())
            texts.add (toast->text);
        return texts;
    }
}

class UninstallPage : public pagestest::PageTest<UninstallSection>
{
protected:
    /** Aurora Reverb as VST3 and AU, Quartz Compressor in all three formats; both bring their presets. */
    void installTwo()
    {
        // The flags are VST3, AU and AAX in that order, as the later test's formats (true, false,
        // false) giving a VST3 alone shows.
        loadCatalogue();
        install (4, formats (true, true, false));
        install (12, formats (true, true, true));
    }

    /** Presses the Uninstall button and waits for the outcome to reach the owner and the grid's
        probe after it to land. */
    void uninstallAndWait()
    {
        // The count is read before the click so the wait is for this run's outcome, not an earlier
        // one.
        int before = uninstalled;
        click (section->uninstallButton);
        ASSERT_TRUE (vktest::pumpUntil ([&] { return uninstalled > before; }, 20000));
        // The grid is probed again after the outcome; without this wait the assertions could see
        // the grid from before the uninstall.
        awaitProbe();
    }

    void showPageOnScreen()
    {
        showPage();
        // Set after showPage, since the section exists only from then; the counter rises once per
        // finished run, failed or not.
        section->onUninstalled = [this] { ++uninstalled; };
        // A desktop window so clicks reach the cards through a real peer.
        window.emplace (*section, juce::Rectangle<int> (0, 0, 850, 675));
    }

    void TearDown() override
    {
        // The window is built around the section, so it goes before the base class tears the page
        // down.
        window.reset();
        PageTest::TearDown();
    }

    int uninstalled = 0;
    std::optional<vktest::DesktopWindow> window;
};

TEST_F (UninstallPage, AudioUnitOnlyLeavesTheVst3)
{
    installTwo();
    showPageOnScreen();

    EXPECT_EQ (cardTitles(), juce::StringArray ({ "Aurora Reverb", "Quartz Compressor" }));
    EXPECT_EQ (section->scrollView.installedSnapshot.size(), 6) << "Lumen EQ has no version";
    // Disabled until some format is chosen.
    EXPECT_FALSE (section->uninstallButton.isEnabled());

    auto& aurora = card ("Aurora Reverb");
    EXPECT_TRUE (aurora.vst3Selector.isEnabled());
    EXPECT_TRUE (aurora.auSelector.isEnabled());
    EXPECT_FALSE (aurora.aaxSelector.isEnabled());

    const auto background = juce::Colour (0xff101010);
    const auto image = kittest::paintAndSave (*section, background, "uninstall-page");
    // Bright red values near 255 in the title strip stand for the white title text.
    EXPECT_GT (kittest::redRange (image, { 30, 30, 150, 31 }).getEnd(), 200) << "white title";
    const auto buttonPixel = image.getPixelAt (700, 641);
    // Red well above green at the button's place means the button is painted red.
    EXPECT_GT (buttonPixel.getRed(), buttonPixel.getGreen() + 40) << "the red Uninstall button";

    click (aurora.auSelector);
    EXPECT_TRUE (aurora.auSelector.selected);
    // Stays "Select all" because the VST3 is not chosen.
    EXPECT_EQ (aurora.selectAllButton.getButtonText(), "Select all");
    EXPECT_TRUE (section->uninstallButton.isEnabled());

    const auto selection = section->scrollView.getSelectedPluginAndFormats();
    ASSERT_EQ (selection.size(), 1);
    EXPECT_EQ (selection[0].product.title, "Aurora Reverb");
    // One of two formats chosen, so the presets (content) stay on disk.
    EXPECT_TRUE (selection[0].formats.au && ! selection[0].formats.vst3 && ! selection[0].formats.content);

    uninstallAndWait();

    EXPECT_FALSE (installedFile ("SystemAU", "Aurora Reverb.component").exists());
    EXPECT_TRUE (installedFile ("SystemVST3", "Aurora Reverb.vst3").isDirectory());
    EXPECT_TRUE (installedFile ("SystemAU", "Quartz Compressor.component").isDirectory());
    // A single toast, since only one product was in the selection.
    EXPECT_EQ (toastTexts(), juce::StringArray ({ "Aurora Reverb uninstalled" }));
    EXPECT_TRUE (hasToast ("Aurora Reverb uninstalled", removalColour));

    // The grid was rebuilt from the new state: the choice is gone with the Audio Unit.
    auto& rebuilt = card ("Aurora Reverb");
    EXPECT_FALSE (rebuilt.auSelector.isEnabled());
    EXPECT_TRUE (rebuilt.vst3Selector.isEnabled());
    EXPECT_FALSE (section->uninstallButton.isEnabled());
    // Always two more than the products shown, as the later 1 + copies + 2 also shows.
    EXPECT_EQ (section->paddedCardCount, 4);

    // The analytics event arrives later than the toast, so it is pumped for.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return events ("plugin_uninstalled").size() == 1; }));
    const auto properties = events ("plugin_uninstalled")[0]["properties"];
    EXPECT_EQ (properties["plugin"], "Aurora Reverb");
    EXPECT_EQ (properties["formats"], nlohmann::json::array ({ "AU" }));
}

TEST_F (UninstallPage, SelectorsFollowTheFormatsFoundAndContentGoesOnlyWithEverything)
{
    loadCatalogue();
    install (4, formats (true, false, false));
    install (12, formats (true, true, true));
    showPageOnScreen();

    int changes = 0;
    section->scrollView.onSelectionChanged = [&] { ++changes; };

    // Aurora Reverb: only the VST3 was found.
    auto& aurora = card ("Aurora Reverb");
    // Selectors for formats not found are still shown, only disabled.
    for (auto* selector : { &aurora.auSelector, &aurora.vst3Selector, &aurora.aaxSelector })
        EXPECT_TRUE (selector->isVisible());
    click (aurora.auSelector);
    EXPECT_FALSE (aurora.auSelector.selected) << "a format not found cannot be chosen";
    // A refused click changes no selection and fires no callback.
    EXPECT_EQ (changes, 0);

    click (aurora.selectAllButton);
    EXPECT_TRUE (aurora.vst3Selector.selected);
    EXPECT_FALSE (aurora.auSelector.selected || aurora.aaxSelector.selected);
    EXPECT_EQ (aurora.selectAllButton.getButtonText(), "Deselect all");
    // Select all takes only what was found, here the VST3, in one change.
    EXPECT_EQ (changes, 1);
    auto selection = section->scrollView.getSelectedPluginAndFormats();
    ASSERT_EQ (selection.size(), 1);
    // Every found format chosen means the presets go too.
    EXPECT_TRUE (selection[0].formats.vst3 && selection[0].formats.content) << "everything found, and presets";

    click (aurora.selectAllButton);
    EXPECT_FALSE (aurora.vst3Selector.selected);
    EXPECT_EQ (aurora.selectAllButton.getButtonText(), "Select all");
    EXPECT_TRUE (section->scrollView.getSelectedPluginAndFormats().isEmpty());

    click (aurora.vst3Selector);
    EXPECT_EQ (aurora.selectAllButton.getButtonText(), "Deselect all");
    // Three changes: select all, deselect all, then the VST3 click; choosing the only found format
    // alone also switches the button to "Deselect all".
    EXPECT_EQ (changes, 3);

    // Quartz Compressor: two of three keep the presets, the third takes them too.
    auto& quartz = card ("Quartz Compressor");
    // Two of three formats: the button keeps "Select all" and the presets stay.
    click (quartz.auSelector);
    click (quartz.vst3Selector);
    EXPECT_EQ (quartz.selectAllButton.getButtonText(), "Select all");
    selection = section->scrollView.getSelectedPluginAndFormats();
    ASSERT_EQ (selection.size(), 2);
    EXPECT_EQ (selection[1].product.title, "Quartz Compressor");
    EXPECT_TRUE (selection[1].formats.au && selection[1].formats.vst3);
    EXPECT_FALSE (selection[1].formats.aax || selection[1].formats.content);

    click (quartz.aaxSelector);
    EXPECT_EQ (quartz.selectAllButton.getButtonText(), "Deselect all");
    // The third format completes the set, so content is now included.
    EXPECT_TRUE (section->scrollView.getSelectedPluginAndFormats()[1].formats.content);
}

TEST_F (UninstallPage, RefreshKeepsCardsAndChoicesUntilTheDiskChanges)
{
    installTwo();
    showPageOnScreen();

    auto* aurora = &card ("Aurora Reverb");
    click (aurora->vst3Selector);
    // Twice: with nothing changed on disk a refresh keeps the same card object and its choice.
    refreshGrid();
    refreshGrid();
    EXPECT_EQ (&card ("Aurora Reverb"), aurora) << "the same card";
    EXPECT_TRUE (aurora->vst3Selector.selected);

    // Removed outside the app: the grid is rebuilt, and the choice stays for what is still found.
    click (aurora->auSelector);
    installedFile ("SystemAU", "Aurora Reverb.component").deleteRecursively();
    // A SafePointer, because comparing raw addresses could be fooled by a new card built at the
    // old address.
    const juce::Component::SafePointer<UninstallCard> before (aurora);
    refreshGrid();
    EXPECT_EQ (before.getComponent(), nullptr) << "the card was replaced (a new one may take its address)";
    // The choice survives for the VST3, still on disk; the removed AU is both disabled and
    // unchosen.
    EXPECT_TRUE (card ("Aurora Reverb").vst3Selector.selected);
    EXPECT_FALSE (card ("Aurora Reverb").auSelector.isEnabled());
    EXPECT_FALSE (card ("Aurora Reverb").auSelector.selected);

    for (auto* symbol : { "SystemVST3", "SystemAU", "SystemAAX" })
        PluginInstallChecker::getDestDirectory (symbol).deleteRecursively();
    refreshGrid();
    EXPECT_TRUE (section->scrollView.cards.isEmpty());
    EXPECT_EQ (section->scrollView.getHeight(), 30);

    const auto background = juce::Colour (0xff101010);
    const auto image = kittest::paintAndSave (*section, background, "uninstall-page-empty");
    const auto text = kittest::inkBounds (image, background, { 0, 257, 850, 58 });
    // The message is centred on the 850-wide page, so its centre is at 425 within 3 pixels.
    EXPECT_NEAR (text.getCentreX(), 425, 3);
    EXPECT_GT (text.getWidth(), 300);
}

TEST_F (UninstallPage, AFailedRunForTwoProductsGivesTwoToastsInOrder)
{
    installTwo();
    showPageOnScreen();
    click (card ("Quartz Compressor").selectAllButton);
    click (card ("Aurora Reverb").auSelector);
    // A snapshot of the whole system root, to show the failed run changed no file.
    const auto before = vktest::treeSnapshot (platform::systemRoot());

    // With no helpers in this folder the helper cannot run, so every product fails.
    zudivadad::AdminInstaller::setHelpersFolderForTesting (vktest::processFolder().getChildFile ("no helpers"));
    uninstallAndWait();

    // Toasts follow the grid's order, not the order of the clicks above.
    EXPECT_EQ (toastTexts(), juce::StringArray ({ "Aurora Reverb uninstall failed", "Quartz Compressor uninstall failed" }));
    for (auto* toast : toasts())
        EXPECT_EQ (toast->colour, errorColour);
    EXPECT_EQ (vktest::treeSnapshot (platform::systemRoot()), before);

    // Nothing changed on disk: the choices stay for another try.
    EXPECT_TRUE (card ("Aurora Reverb").auSelector.selected);
    EXPECT_TRUE (section->uninstallButton.isEnabled());
    // Gives a late analytics event time to arrive before asserting there is none.
    vktest::pump (300);
    EXPECT_TRUE (events ("plugin_uninstalled").empty());
}

TEST_F (UninstallPage, FilesInUseGiveOneToastInPlaceOfOnePerProduct)
{
    installTwo();
    showPageOnScreen();
    click (card ("Quartz Compressor").selectAllButton);
    click (card ("Aurora Reverb").selectAllButton);
    const auto selection = section->scrollView.getSelectedPluginAndFormats();
    ASSERT_EQ (selection.size(), 2);

    // Feeds an outcome straight in without running the helper: a failure whose text names a file
    // in use, which turns the per-product toasts into one.
    section->uninstallFinished (selection, false, "In use: " + installedFile ("SystemVST3", "Aurora Reverb.vst3").getFullPathName()
                                                      + "\nResult: removed 0 of 6 paths");
    awaitProbe();
    EXPECT_EQ (toastTexts(), juce::StringArray ({ "Please close any applications using these plugins." }));
    EXPECT_TRUE (hasToast ("Please close any applications using these plugins.", errorColour));
    // Still one finished run for the owner.
    EXPECT_EQ (uninstalled, 1);
    EXPECT_TRUE (card ("Aurora Reverb").vst3Selector.selected) << "nothing changed, nothing dropped";
}

// A program with a file of the bundle open: the helper removes nothing of that product and
// the page asks once to close it; after the program has ended the same uninstall goes through.
TEST_F (UninstallPage, AnOpenFileKeepsTheProductUntilItsProgramHasEnded)
{
    installTwo();
    showPageOnScreen();
    // A tree snapshot of the bundle, to show the helper removed nothing of it.
    const auto aurora = [] { return vktest::treeSnapshot (installedFile ("SystemVST3", "Aurora Reverb.vst3")); };
    const auto auroraBefore = aurora();

    // Not juce::ChildProcess: it closes a pipe it has read from twice, with the page's workers running.
    const auto held = installedFile ("SystemVST3", "Aurora Reverb.vst3").getChildFile ("Contents/Info.plist");
    // The shell opens the path ($0) on descriptor 3, says "open", then execs sleep, which keeps
    // that descriptor open.
    vktest::ChildProgram holder ({ "/bin/sh", "-c", "exec 3<\"$0\"; echo open; exec sleep 300", held.getFullPathName().toStdString() });
    ASSERT_GT (holder.pid, 0);
    pollfd readable { holder.output, POLLIN, 0 };
    // Waits until the file is held before the uninstall starts.
    ASSERT_EQ (::poll (&readable, 1, 30000), 1) << "generous, only to catch a hang";
    // Five zeroed bytes, so four read still leave the terminator ASSERT_STREQ needs.
    char said[5] {};
    ASSERT_EQ (::read (holder.output, said, 4), 4);
    ASSERT_STREQ (said, "open");

    click (card ("Aurora Reverb").selectAllButton);
    click (card ("Quartz Compressor").auSelector);
    uninstallAndWait();

    EXPECT_EQ (toastTexts(), juce::StringArray ({ "Please close any applications using these plugins." }));
    EXPECT_TRUE (hasToast ("Please close any applications using these plugins.", errorColour));
    EXPECT_EQ (aurora(), auroraBefore);
    EXPECT_TRUE (installedFile ("SystemAU", "Aurora Reverb.component").isDirectory());
    // The product's presets and AU also stay: nothing of the held product is removed.
    EXPECT_TRUE (installedFile ("ApplicationData", "Aurora Reverb Presets").isDirectory());

    // Kills and reaps the holder so the file is no longer open before the retry.
    ASSERT_EQ (::kill (holder.pid, SIGKILL), 0);
    ASSERT_EQ (::waitpid (holder.pid, nullptr, 0), holder.pid);
    holder.ended = true;

    auto& again = card ("Aurora Reverb");
    // Chooses the whole product again only if the rebuild after the failure did not keep the
    // choice.
    if (! again.vst3Selector.selected)
        click (again.selectAllButton);
    uninstallAndWait();

    EXPECT_TRUE (hasToast ("Aurora Reverb uninstalled", removalColour));
    EXPECT_FALSE (installedFile ("SystemVST3", "Aurora Reverb.vst3").exists());
    EXPECT_FALSE (installedFile ("SystemAU", "Aurora Reverb.component").exists());
    // card() throws when no card has that title.
    EXPECT_THROW (card ("Aurora Reverb"), std::runtime_error) << "its card left the page";
}

// Many installed products: the grid has card components only near the view, and what the user
// chose on a card outlives that card when the view scrolls far from it.
TEST_F (UninstallPage, AChoiceOutlivesItsCardWhenTheViewScrollsFarFromIt)
{
    // Enough copies to make the grid far taller than the view.
    constexpr int copies = 60;
    standin::Catalogue::of (*backend).update ([] (standin::CatalogueTables& tables) {
        standin::json aurora, latest;
        // Takes product 1 and version 4 as templates; version 4 is the one installed below.
        for (auto& row : tables.products)
            if (row.value ("id", 0) == 1)
                aurora = row;
        for (auto& row : tables.productVersions)
            if (row.value ("id", 0) == 4)
                latest = row;
        // Copies of Aurora Reverb with its manifest: installing it installs them all.
        for (int k = 0; k < copies; ++k)
        {
            auto product = aurora;
            // IDs from 100 and 200 give each copy its own product and version.
            product["id"] = 100 + k;
            product["title"] = "Aurora Copy " + std::to_string (k);
            tables.products.push_back (product);
            auto version = latest;
            version["id"] = 200 + k;
            version["product_id"] = 100 + k;
            tables.productVersions.push_back (version);
        }
    });
    loadCatalogue (7 + copies);
    install (4, formats (true, true, false));
    showPageOnScreen();

    auto& grid = section->scrollView;
    // The original plus 60 copies, all installed with version 4.
    ASSERT_EQ (grid.cardCount(), 1 + copies);
    EXPECT_LT (grid.cards.size(), 30) << "cards only near the view";
    // 61 products plus the usual two.
    EXPECT_EQ (section->paddedCardCount, 1 + copies + 2);

    // A SafePointer, so the card's removal on scrolling shows as null.
    const juce::Component::SafePointer<UninstallCard> first (grid.cards.getFirst());
    ASSERT_EQ (grid.placeOf (first), 0);
    const auto firstTitle = first->product.title;
    click (first->vst3Selector);
    EXPECT_TRUE (section->uninstallButton.isEnabled());

    // Far down, the first card has gone; the last one is chosen too.
    section->viewport.setViewPosition (0, grid.geometry.boundsOf (copies).getY());
    EXPECT_EQ (first.getComponent(), nullptr);
    auto* last = grid.cards.getLast();
    ASSERT_EQ (grid.placeOf (last), copies);
    // Waits until the selector shows so the click can reach it.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return last->auSelector.isShowing(); }));
    click (last->auSelector);

    const auto chosen = grid.getSelectedPluginAndFormats();
    ASSERT_EQ (chosen.size(), 2);
    EXPECT_EQ (chosen[0].product.title, firstTitle);
    // Flags in the order VST3, AU, AAX, content.
    const auto flags = [] (const FormatSelection& f) { return juce::String (int (f.vst3)) + juce::String (int (f.au)) + juce::String (int (f.aax)) + juce::String (int (f.content)); };
    EXPECT_EQ (flags (chosen[0].formats), "1000") << "VST3 alone";
    EXPECT_EQ (chosen[1].product.title, last->product.title);
    EXPECT_EQ (flags (chosen[1].formats), "0100") << "AU alone";

    // Back at the top, a new card shows the choice made on the one before it.
    section->viewport.setViewPosition (0, 0);
    auto* again = grid.cards.getFirst();
    ASSERT_EQ (grid.placeOf (again), 0);
    // The new card takes its choice from the grid's stored selection, not from the card that was
    // removed.
    EXPECT_TRUE (again->vst3Selector.selected);
    EXPECT_FALSE (again->auSelector.selected);
    EXPECT_EQ (again->selectAllButton.getButtonText(), "Select all");
    ASSERT_TRUE (vktest::pumpUntil ([&] { return again->vst3Selector.isShowing(); }));
    // Unchoosing the VST3 leaves only the last card's choice.
    click (again->vst3Selector);
    EXPECT_EQ (grid.getSelectedPluginAndFormats().size(), 1);
}
