// The Update page: which installed products get a card, the update through the real helpers,
// the refresh that rebuilds only on a change, and the card's look.
#include "PagesTestSupport.h"
#include "pages/UpdateSection.h"

using kittest::colourNear;
using pagestest::errorColour;
using pagestest::hasToast;
using pagestest::installedFile;
using pagestest::successColour;
using pagestest::toasts;
using vktest::formats;

namespace
{
    /** Whether the area holds ink brighter than the card's dark lower half. */
    bool hasLightInk (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Reads the red range across the area: a top above 150 counts as light ink. The card's
        // lower half is dark, so any drawn text or icon there passes and bare background does not.
        return kittest::redRange (image, area).getEnd() > 150;
    }
}

// A catalogue of our own: each product has one version with a VST3 bundle, and the bundle
// written on disk declares the installed version.
class UpdateGrid : public pagestest::PageTest<UpdateSection>
{
protected:
    // Cleared before any test body runs, so these tests start from no catalogue and build their
    // own through useCatalogue.
    UpdateGrid() { demo = false; }

    // One product to put in the catalogue and, optionally, on disk.
    struct Row
    {
        // An installed value such as "0.1.0" becomes a plist on disk. A latest value such as
        // "1.1.0" becomes one version row.
        juce::String title, installed, latest;   // installed empty: nothing on disk; latest empty: no version
        // Release notes default to an empty list, so a card made from a bare row has no note
        // lines.
        standin::json notes = standin::json::array();
    };

    void useCatalogue (const std::vector<Row>& rows)
    {
        standin::CatalogueTables tables;
        // Product ids start at 1 and follow the order of rows. The third row, for example, gets
        // product 3.
        int id = 0;
        for (auto& row : rows)
        {
            ++id;
            const auto title = row.title.toStdString();
            tables.products.push_back ({ { "id", id }, { "title", title }, { "color", "#3a5a40" },
                                         { "created_at", "2024-01-01 00:00:00+00" },
                                         { "plugin_image_link", "products/" + title + "/plugin.png" },
                                         { "changelog_link", "https://vexleysounds.com/" + std::to_string (id) + "/changelog" } });
            // The version row takes id 100 + product id, so the third row's version is 103. Its
            // manifest names one file, "<title>.vst3", bound for SystemVST3. That is the same
            // bundle setInstalledVersion writes, so the page finds the install where the update
            // would put it.
            if (row.latest.isNotEmpty())
                tables.productVersions.push_back ({ { "id", 100 + id }, { "product_id", id }, { "version", row.latest.toStdString() },
                                                    { "created_at", "2024-05-01 10:00:00+00" },
                                                    { "release_notes", { { "List", row.notes } } },
                                                    { "manifest", { { "name", title },
                                                                    { "files", { { { "src", title + ".vst3" }, { "dest", "SystemVST3" } } } } } } });
            // A row with no installed value leaves nothing on disk. The product then has a version
            // but no install.
            if (row.installed.isNotEmpty())
                setInstalledVersion (row.title, row.installed);
        }
        // The tables are complete only after the loop, so they are set once with every product and
        // version.
        standin::Catalogue::of (*backend).setTables (tables);
        // Passes the number of rows, which is the number of products the tables hold.
        loadCatalogue ((int) rows.size());
    }

    // Writes the bundle's Contents/Info.plist with the given version. Calling it again overwrites
    // the file, which is how the refresh test simulates an update done outside the app.
    static void setInstalledVersion (const juce::String& title, const juce::String& version)
    {
        const auto plist = installedFile ("SystemVST3", title + ".vst3").getChildFile ("Contents/Info.plist");
        // Creates the Contents folder first, so the write has a directory to land in.
        plist.getParentDirectory().createDirectory();
        plist.replaceWithText (standin::infoPlist (title.toStdString(), version.toStdString()));
    }
};

// Each case pairs an install with a catalogue version and says whether a card is expected.
// Expected titles are collected in row order, so the check below also covers card order.
TEST_F (UpdateGrid, CardsOnlyWhereTheInstalledVersionIsLowerAsNumbers)
{
    struct Case { const char* title; const char* installed; const char* latest; bool card; };
    const Case cases[] {
        { "Numbers", "1.2.9", "1.10.0", true },       // not compared as text
        { "Short", "2.0", "2.0.0", false },           // a missing part is 0
        { "Beta", "1.0.0-beta", "1.0.0", false },     // only the digits of a part count
        { "Ahead", "3.1.0", "3.0.0", false },         // installed newer than the catalogue
        { "Patch", "1.0.0", "1.0.1", true },
        { "Garbled", "unknown", "0.0.1", true },      // no digits reads as 0.0.0
        { "Missing", "", "1.0.0", false },            // not installed
        { "Versionless", "0.1.0", "", false },        // no version in the catalogue
    };

    std::vector<Row> rows;
    juce::StringArray expected;
    for (auto& c : cases)
    {
        // The notes are left at their default, so every card here has an empty list.
        rows.push_back ({ c.title, c.installed, c.latest });
        if (c.card)
            expected.add (c.title);
    }
    useCatalogue (rows);
    showPage (false);

    EXPECT_EQ (cardTitles(), expected);
    // Eight rows minus Versionless gives 7. Missing is counted although nothing is installed,
    // because it has a version.
    EXPECT_EQ (section->scrollView.installedSnapshot.size(), 7) << "one per product with a version";
    EXPECT_EQ (section->scrollView.cards[0]->installedInfo.version, "1.2.9");
    EXPECT_EQ (section->scrollView.cards[0]->latestVersion.version, "1.10.0");
    // The third card is Garbled, the last in the first row of the grid, at x 548.
    EXPECT_EQ (section->scrollView.cards[2]->getBounds(), juce::Rectangle<int> (548, 30, 232, 363));
    // Three cards give a padded count of five, which is two more than the cards, as the other
    // tests show. 5 / 3 is 1 in integer division, so the height is 1 × 393 + 30 = 423.
    EXPECT_EQ (section->scrollView.getHeight(), (5 / 3) * 393 + 30);
}

// Anyone who can write a plug-in folder chooses what its Info.plist holds: the grid reads the
// plists on its worker, and one it cannot read gives no version (0.0.0), so the card offers
// the update.
TEST_F (UpdateGrid, InstalledVersionsAreReadOnAWorkerAndHostileOnesReadAsNone)
{
    // Each hostile plist carries a valid version key before its fault. Because the test expects an
    // empty version, the whole file must be refused, not read up to the fault.
    const juce::String version ("<key>CFBundleShortVersionString</key><string>9.0.0</string>");
    struct Case { const char* title; juce::String plist; };
    // The three faults: a quarter million empty elements, an unclosed string, and a two-megabyte
    // string.
    const Case hostile[] {
        { "Many", "<plist><dict>" + version + juce::String::repeatedString ("<a/>", 262000) + "</dict></plist>" },
        { "Damaged", "<plist><dict>" + version + "<key>X</key><string>" },
        { "Large", "<plist><dict>" + version + "<key>X</key><string>" + juce::String::repeatedString ("x", 2 * 1024 * 1024)
                       + "</string></dict></plist>" },
    };

    // Plain is a normal install, so the readable path is checked beside the refused ones.
    std::vector<Row> rows { { "Plain", "1.0.0", "1.1.0" } };
    for (auto& c : hostile)
        rows.push_back ({ c.title, "0.1.0", "1.0.0" });
    useCatalogue (rows);
    // Overwrites the plists that useCatalogue wrote for 0.1.0. This is done before showPage, so
    // the first read meets the hostile text.
    for (auto& c : hostile)
        ASSERT_TRUE (installedFile ("SystemVST3", juce::String (c.title) + ".vst3").getChildFile ("Contents/Info.plist").replaceWithText (c.plist));

    // Recording starts before the page is shown, so the first probe's messages are captured too.
    vktest::LogRecorder log;
    showPage (false);
    // Each hostile install reads as 0.0.0, which is below 1.0.0, so each keeps its card.
    EXPECT_EQ (cardTitles(), juce::StringArray ({ "Plain", "Many", "Damaged", "Large" }));
    EXPECT_EQ (section->scrollView.cards[0]->installedInfo.version, "1.0.0");
    for (int i = 1; i < section->scrollView.cards.size(); ++i)
        EXPECT_EQ (section->scrollView.cards[i]->installedInfo.version, "") << section->scrollView.cards[i]->product.title;
    // Four cards plus two gives 6.
    EXPECT_EQ (section->paddedCardCount, 6);

    // A second read of the same unreadable files changes nothing, so the grid keeps its four
    // cards.
    refreshGrid();
    EXPECT_EQ (section->scrollView.cards.size(), 4);

    const auto onMessageThread = log.onMessageThread ("Info.plist");
    EXPECT_TRUE (onMessageThread.isEmpty()) << onMessageThread.joinIntoString ("\n");
    const auto refusals = log.take ("Info.plist");
    for (auto& c : hostile)
    {
        const auto plist = installedFile ("SystemVST3", juce::String (c.title) + ".vst3").getChildFile ("Contents/Info.plist").getFullPathName();
        int lines = 0;
        for (auto& line : refusals)
            lines += line.contains (plist) ? 1 : 0;
        // Two probes, the first load and the refresh, give exactly two refusal lines per file. A
        // missing or repeated probe would change the count.
        EXPECT_EQ (lines, 2) << c.title << ": one refusal per probe";
    }
}

TEST_F (UpdateGrid, RefreshRebuildsOnlyWhenTheDiskChanged)
{
    // Gamma is at its latest, so only Alpha and Beta get cards.
    useCatalogue ({ { "Alpha", "1.0.0", "1.1.0" }, { "Beta", "2.0.0", "2.0.1" }, { "Gamma", "1.0.0", "1.0.0" } });
    showPage (false);
    ASSERT_EQ (cardTitles(), juce::StringArray ({ "Alpha", "Beta" }));

    // Copies the card pointers, so identity can be compared after the refreshes.
    const juce::Array<UpdateCard*> before (section->scrollView.cards.begin(), section->scrollView.cards.size());
    refreshGrid();
    refreshGrid();
    EXPECT_EQ (juce::Array<UpdateCard*> (section->scrollView.cards.begin(), section->scrollView.cards.size()), before)
        << "the same card objects";
    // Two cards plus two gives 4.
    EXPECT_EQ (section->paddedCardCount, 4);

    // Updated outside the app: the grid is rebuilt without that card.
    setInstalledVersion ("Alpha", "1.1.0");
    refreshGrid();
    EXPECT_EQ (cardTitles(), juce::StringArray ({ "Beta" }));
    EXPECT_EQ (section->paddedCardCount, 3);

    setInstalledVersion ("Beta", "2.0.1");
    refreshGrid();
    // Padded count 2 gives 2 / 3 = 0 rows, so the height below is just the 30.
    EXPECT_TRUE (section->scrollView.cards.isEmpty());
    EXPECT_EQ (section->paddedCardCount, 2);
    EXPECT_EQ (section->scrollView.getHeight(), 30);

    const auto image = kittest::paintAndSave (*section, juce::Colour (0xff101010), "update-page-up-to-date");
    // Finds the ink of the empty-grid message in a band across the full page width.
    const auto text = kittest::inkBounds (image, juce::Colour (0xff101010), { 0, 257, 850, 58 });
    EXPECT_NEAR (text.getCentreX(), 425, 3) << "centred";
    EXPECT_GT (text.getWidth(), 150);
    // Samples the footer area near the bottom of the page.
    EXPECT_TRUE (colourNear (image.getPixelAt (425, 650), juce::Colour (0xff232323))) << "footer";
}

TEST_F (UpdateGrid, CardShowsVersionsTheFirstThreeNotesAndIconsOnlyForKnownKinds)
{
    // Five notes. The third uses a lower-case kind, and the fourth and fifth lie beyond what the
    // card draws.
    const std::pair<const char*, const char*> noteRows[] { { "Added", "A new reverb mode" }, { "Fixed", "Clicks on bypass" },
                                                           { "added", "Lower-case kind" }, { "Changed", "Fourth note" },
                                                           { "Fixed", "Fifth note" } };
    standin::json notes = standin::json::array();
    for (auto& [type, content] : noteRows)
        notes.push_back ({ { "Type", type }, { "Content", content } });
    useCatalogue ({ { "Noted", "1.0.0", "1.1.0", notes } });
    // A red 800 × 200 picture, four times wider than tall, makes the fitted area easy to find.
    put ("products/Noted/plugin.png", pngOf (800, 200, juce::Colour (0xffd02020)));

    showPage (false);
    ASSERT_EQ (section->scrollView.cards.size(), 1);
    auto& card = *section->scrollView.cards[0];
    const auto skeleton = kittest::paintAndSave (card, juce::Colours::black, "update-card-skeleton");
    // Painted before the images arrive, so the card shows grey placeholder blocks.
    EXPECT_TRUE (colourNear (skeleton.getPixelAt (100, 200), juce::Colour (0xff515151))) << "a text block";
    ASSERT_TRUE (vktest::pumpUntil ([&] { return card.imagesLoaded; }));
    // All five notes are kept in the data, although only three are drawn.
    EXPECT_EQ (card.latestVersion.releaseNotes.size(), 5);

    const auto image = kittest::paintAndSave (card, juce::Colours::black, "update-card");
    // The 800 x 200 picture is fitted to 208 x 52 in the middle of its area.
    EXPECT_TRUE (colourNear (image.getPixelAt (20, 50), juce::Colour (0xffd02020), 3));
    // The fitted area is 208 × 101 at (12, 24), as the fallback test shows. A 52-high picture
    // centred in it spans about y 48.5 to 100.5, so (20, 50) and (210, 99) are inside it and (20,
    // 45) lies above it.
    EXPECT_TRUE (colourNear (image.getPixelAt (210, 99), juce::Colour (0xffd02020), 3));
    EXPECT_FALSE (colourNear (image.getPixelAt (20, 45), juce::Colour (0xffd02020), 40));

    EXPECT_TRUE (hasLightInk (image, { 12, 185, 60, 20 })) << "installed version";
    EXPECT_TRUE (hasLightInk (image, { 160, 185, 59, 20 })) << "new version";
    // Note rows start at y 232 and are 19 apart, so the three drawn notes sit at 232, 251 and 270.
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE (hasLightInk (image, { 34, 232 + 19 * k, 188, 14 })) << "note " << k;
    EXPECT_TRUE (hasLightInk (image, { 14, 232, 14, 14 })) << "Added icon";
    EXPECT_TRUE (hasLightInk (image, { 14, 251, 14, 14 })) << "Fixed icon";
    // The lower-case "added" matches no known kind, so the match is case-sensitive.
    EXPECT_FALSE (hasLightInk (image, { 14, 270, 14, 14 })) << "no icon for a kind in another case";
    // A fourth row would sit at 232 + 3 × 19 = 289.
    EXPECT_FALSE (hasLightInk (image, { 110, 289, 110, 14 })) << "no fourth note";
    EXPECT_TRUE (card.updateButton.isVisible());
    EXPECT_TRUE (card.readMoreButton.isVisible());
}

// A card whose picture is missing shows the fallback, scaled by the image workers to the size
// it is drawn at, like any picture.
TEST_F (UpdateGrid, AMissingPictureGivesTheFallbackAtItsDrawnSize)
{
    // No picture is put for Bare, so the fallback is used.
    useCatalogue ({ { "Bare", "1.0.0", "1.1.0" } });

    showPage (false);
    ASSERT_EQ (section->scrollView.cards.size(), 1);
    auto& card = *section->scrollView.cards[0];
    ASSERT_TRUE (vktest::pumpUntil ([&] { return card.imagesLoaded; }));

    // 416 x 202 fitted into 208 x 101 on a display of scale 1.
    EXPECT_EQ (card.productImage.getBounds(), juce::Rectangle<int> (208, 101));
    const auto image = kittest::paintAndSave (card, juce::Colours::black, "update-card-fallback");
    EXPECT_TRUE (hasLightInk (image, { 12, 24, 208, 101 })) << "the fallback is painted";
}

TEST_F (UpdateGrid, ReadMoreOpensOnlyAWebChangelogOfACardWithAVersion)
{
    // The stub records what the app asks a browser to open into a file, which the test reads at
    // the end.
    const pagestest::BrowserStub browser;
    useCatalogue ({ { "Linked", "1.0.0", "1.1.0" } });
    supabase::currentSession.reset();  // no picture loads for these short-lived cards

    // Each click builds a short-lived card from a copy of the first product with the given
    // changelog link. The card is destroyed when the lambda returns, after a short pump.
    const auto click = [&] (const juce::String& link, bool withVersion) {
        auto product = DataRepository::getInstance().getProducts()[0];
        product.changelogLink = link;
        if (! withVersion)
            product.id = 999;
        UpdateCard card (product, {}, database, client);
        card.readMoreButton.triggerClick();
        vktest::pump (50);
    };

    click ("file:///etc/passwd", true);
    click ("javascript:alert(1)", true);
    click ("https://vexleysounds.com/no-version", false);
    click ("https://vexleysounds.com/linked/changelog", true);
    // Only the fourth link, a web link on a card with a version, reaches the browser.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return browser.opened.existsAsFile(); }));
    // Waits a while longer, so an open from any earlier click would also have been written.
    vktest::pump (200);
    // The file holds exactly one line, so exactly one link was opened.
    EXPECT_EQ (browser.opened.loadFileAsString(), "https://vexleysounds.com/linked/changelog\n");
}

// Over the demo catalogue, with real installs and updates.
class UpdatePage : public pagestest::PageTest<UpdateSection>
{
protected:
    /** Halcyon Synth 1.1.0 (VST3 and AU) with 1.2.0 the latest; Aurora Reverb at its latest;
        Tidewater Delay 2.1.0, newer than its latest row 2.0.3. */
    void installDemo()
    {
        // Loads the demo catalogue before installing, so the installs have products to refer to.
        loadCatalogue();
        // The second format flag is the AU bundle. Halcyon has VST3 and AU installed, which the
        // update test then checks on disk.
        install (14, formats (true, true, false));
        install (4, formats (true, false, false));
        install (6, formats (true, false, true));
    }

    // Waits up to a minute for the progress bar to go and the button to return. Returns false if
    // that never happens.
    bool waitForUpdate (UpdateCard& c)
    {
        return vktest::pumpUntil ([&] { return ! c.progressBar.isVisible() && c.updateButton.isVisible(); }, 60000);
    }
};

TEST_F (UpdatePage, AnOutdatedInstallIsUpdatedOverItsFormatsAndLeavesThePage)
{
    installDemo();
    showPage();

    ASSERT_EQ (cardTitles(), juce::StringArray ({ "Halcyon Synth" }));
    // Six products in the demo catalogue have a version, installed or not.
    EXPECT_EQ (section->scrollView.installedSnapshot.size(), 6) << "every product with a version";
    auto& halcyon = card ("Halcyon Synth");
    EXPECT_EQ (halcyon.installedInfo.version, "1.1.0");
    EXPECT_EQ (halcyon.latestVersion.version, "1.2.0");
    EXPECT_EQ (halcyon.updateButton.getButtonText(), "Install");

    const auto background = juce::Colour (0xff101010);
    const auto image = kittest::paintAndSave (*section, background, "update-page");
    // The title's pixels must reach a red value above 200, which means near-white text.
    EXPECT_GT (kittest::redRange (image, { 30, 30, 120, 31 }).getEnd(), 200) << "white title";
    // The card's inner offset of (12, 185) is shifted by the grid's (28, 60) and the page's 30.
    EXPECT_TRUE (hasLightInk (image, { 28 + 12, 60 + 30 + 185, 60, 20 })) << "the card's installed version";
    EXPECT_TRUE (colourNear (image.getPixelAt (425, 650), juce::Colour (0xff232323))) << "footer";

    int updated = 0;
    section->onUpdated = [&] { ++updated; };
    halcyon.updateButton.triggerClick();
    ASSERT_TRUE (vktest::pumpUntil ([&] { return halcyon.progressBar.isVisible(); }));
    ASSERT_TRUE (waitForUpdate (halcyon));

    // After a successful update the card is up to date, so its button stays disabled.
    EXPECT_FALSE (halcyon.updateButton.isEnabled());
    EXPECT_EQ (halcyon.updateButton.getButtonText(), "Install");
    EXPECT_EQ (updated, 1);
    EXPECT_TRUE (hasToast ("Halcyon Synth updated!", successColour));
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (installedFile ("SystemVST3", "Halcyon Synth.vst3")), "1.2.0");
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (installedFile ("SystemAU", "Halcyon Synth.component")), "1.2.0");
    // No AAX bundle was installed, so the update must not create one.
    EXPECT_FALSE (installedFile ("SystemAAX", "Halcyon Synth.aaxplugin").exists()) << "only the formats found are updated";

    // The event is sent asynchronously, so the test waits for exactly one.
    ASSERT_TRUE (vktest::pumpUntil ([&] { return events ("plugin_updated").size() == 1; }));
    const auto properties = events ("plugin_updated")[0]["properties"];
    EXPECT_EQ (properties["plugin"], "Halcyon Synth");
    EXPECT_EQ (properties["from_version"], "1.1.0");
    EXPECT_EQ (properties["to_version"], "1.2.0");

    refreshGrid();
    EXPECT_TRUE (section->scrollView.cards.isEmpty());
    // With no cards the padded count drops to 2.
    EXPECT_EQ (section->paddedCardCount, 2);
}

TEST_F (UpdatePage, AFailedUpdateGivesTheButtonBackAndKeepsTheCard)
{
    // Changes the mac checksum of version row 15 before the catalogue loads. The rest of the test
    // expects the update to fail because of it.
    changeVersionRows ("id", 15, [] (standin::json& row) { row["sha256_mac"] = std::string (64, '0'); });
    installDemo();
    showPage();

    int updated = 0;
    section->onUpdated = [&] { ++updated; };
    auto* halcyon = &card ("Halcyon Synth");
    // Starts the update directly rather than by clicking the button.
    halcyon->installUpdate();
    ASSERT_TRUE (waitForUpdate (*halcyon));

    EXPECT_TRUE (halcyon->updateButton.isEnabled());
    EXPECT_EQ (toasts().size(), 1);
    EXPECT_TRUE (hasToast ("Update failed", errorColour));
    EXPECT_EQ (updated, 0);
    // A failed update leaves the installed bundle at its old version.
    EXPECT_EQ (PluginInstallChecker::getVersionFromBundle (installedFile ("SystemVST3", "Halcyon Synth.vst3")), "1.1.0");

    refreshGrid();
    EXPECT_EQ (section->scrollView.cards.size(), 1);
    // Nothing changed on disk, so the refresh keeps the very same card object.
    EXPECT_EQ (section->scrollView.cards[0], halcyon);
    // Gives any late event time to arrive before checking that none was sent.
    vktest::pump (300);
    EXPECT_TRUE (events ("plugin_updated").empty());
}
