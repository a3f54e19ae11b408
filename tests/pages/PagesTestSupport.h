#pragma once

#include "PackageFixture.h"
#include "../ui/KitTestSupport.h"
#include "Catalogue.h"
#include "DemoImages.h"
#include "Storage.h"
#include "backend/DataRepository.h"
#include "backend/PostHog.h"
#include "install/AdminInstaller.h"
#include "install/InstallPlanner.h"
#include "ui/Fonts.h"
#include "ui/ToastManager.h"

#include <nlohmann/json.hpp>

namespace pagestest
{
    inline const juce::Colour successColour (0xff28ba32), errorColour (0xffb91f1f), removalColour (0xff2d2d2d);
    inline const char* const capturePath = "/i/v0/e/";

    /** Where a manifest entry of this destination lies once installed. */
    inline juce::File installedFile (const juce::String& symbol, const juce::String& name)
    {
        return PluginInstallChecker::getDestDirectory (symbol).getChildFile (name);
    }

    /** The toasts on show, oldest first. */
    inline juce::Array<Toast*> toasts()
    {
        juce::Array<Toast*> found;
        for (auto* child : ToastManager::getInstance()->getChildren())
            if (auto* toast = dynamic_cast<Toast*> (child))
                found.add (toast);
        return found;
    }

    inline bool hasToast (const juce::String& text, juce::Colour colour)
    {
        for (auto* toast : toasts())
            if (toast->text == text && toast->colour == colour)
                return true;
        return false;
    }

    /** A stand-in for the desktop's opener, first on the PATH, that records each argument it gets. */
    struct BrowserStub
    {
        BrowserStub()
        {
            const auto bin = vktest::processFolder().getChildFile ("bin");
            bin.createDirectory();
            bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                                           + opened.getFullPathName() + "'; done\n", false, false, "\n");
            bin.getChildFile ("xdg-open").setExecutePermission (true);
            ::setenv ("PATH", (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {})).toRawUTF8(), 1);
        }

        const juce::File opened = vktest::processFolder().getChildFile ("opened.txt");
    };

    /** A user signed in on the in-process stand-in, the session current as in the app. */
    class SignedInTest : public vktest::PackageTest
    {
    protected:
        void SetUp() override
        {
            PackageTest::SetUp();
            supabase::currentSession = std::make_unique<supabase::Session> (session);
        }

        void TearDown() override
        {
            supabase::currentSession.reset();
            PackageTest::TearDown();
        }

        /** Serves these bytes from the images bucket under the key. */
        void put (const std::string& key, const std::string& bytes, const std::string& type = "image/png")
        {
            const auto file = vktest::processFolder().getChildFile ("objects").getChildFile (juce::String (++objectCount));
            file.getParentDirectory().createDirectory();
            file.replaceWithData (bytes.data(), bytes.size());
            backend->extension<standin::Storage>().put (standin::imagesBucket, key, { file.getFullPathName().toStdString(), type });
        }

        static std::string pngOf (int width, int height, juce::Colour colour)
        {
            juce::Image image (juce::Image::ARGB, width, height, false);
            image.clear (image.getBounds(), colour);
            juce::MemoryOutputStream out;
            juce::PNGImageFormat().writeImageToStream (image, out);
            return std::string ((const char*) out.getData(), out.getDataSize());
        }

        /** The analytics events of that name the stand-in received, oldest first. */
        std::vector<nlohmann::json> events (const std::string& name) const
        {
            std::vector<nlohmann::json> found;
            for (auto& request : backend->requestsTo ("POST", capturePath))
                if (auto body = nlohmann::json::parse (request.body, nullptr, false); body.value ("event", "") == name)
                    found.push_back (body);
            return found;
        }

    private:
        int objectCount = 0;
    };

    /** A product page over the demo catalogue (unless a fixture turns it off and seeds its
        own), with analytics going to the stand-in and the real helper tools installing under
        this test's system root. */
    template <typename Section>
    class PageTest : public SignedInTest
    {
    protected:
        void SetUp() override
        {
            backendOptions.demo = demo;
            SignedInTest::SetUp();
            posthog::Client::endpoint() = baseUrl() + capturePath;
            posthog::analyticsEnabled = true;
            zudivadad::AdminInstaller::setHelpersFolderForTesting (juce::File (VK_HELPERS_DIR));
        }

        void TearDown() override
        {
            section.reset();
            delete ToastManager::getInstance();
            DataRepository::getInstance().clear();
            zudivadad::AdminInstaller::setHelpersFolderForTesting ({});
            SignedInTest::TearDown();
        }

        /** Signs the repository in and waits for the catalogue of this many products. */
        void loadCatalogue (int productCount = 7)
        {
            DataRepository::getInstance().signIn (session, client);
            ASSERT_TRUE (vktest::pumpUntil ([productCount] { return DataRepository::getInstance().getProducts().size() == productCount; }));
        }

        /** Changes the version rows whose column holds this value. */
        void changeVersionRows (const char* column, int value, const std::function<void (standin::json& row)>& change)
        {
            standin::Catalogue::of (*backend).update ([&] (standin::CatalogueTables& tables) {
                for (auto& row : tables.productVersions)
                    if (row.value (column, 0) == value)
                        change (row);
            });
        }

        /** Installs that version row of the demo catalogue for real, through the install helper. */
        void install (int versionId, const FormatSelection& formats)
        {
            for (auto& row : standin::Catalogue::of (*backend).tables().productVersions)
            {
                if (row.value ("id", 0) != versionId)
                    continue;

                const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (row.dump().c_str()));
                const auto version = records::versionFromRow (*parsed.getDynamicObject());
                juce::String output;
                const auto plan = zudivadad::InstallPlanner::writePlanJson (version, client, session, [] (int) {},
                                                                            [] (const juce::String&) {}, formats);
                ASSERT_TRUE (zudivadad::AdminInstaller::runInstallerWithPlan (plan, output, 600000)) << output;
                return;
            }
            FAIL() << "no version row " << versionId;
        }

        /** The page over the repository's catalogue, as the owner lays it out; by default once
            every card has its pictures. */
        void showPage (bool waitForPictures = true)
        {
            section = std::make_unique<Section> (database, client);
            section->setSize (850, 675);
            section->scrollView.setProducts (DataRepository::getInstance().getProducts());
            awaitProbe();
            section->paddedCardCount = section->scrollView.cardCount() + 2;
            section->resized();
            if (waitForPictures)
            {
                ASSERT_TRUE (vktest::pumpUntil ([this] { return allLoaded(); }));
            }
        }

        /** Pumps until the grid's probe of the disk has landed (at once for a grid that reads
            the disk on the message thread). */
        void awaitProbe()
        {
            ASSERT_TRUE (vktest::pumpUntil ([this] { return ! probing (section->scrollView, 0); }, 30000));
        }

        /** The grid probes the disk again; once its result has landed. */
        void refreshGrid()
        {
            section->scrollView.refreshProducts();
            awaitProbe();
        }

        bool allLoaded() const
        {
            for (auto* card : section->scrollView.cards)
                if (! card->imagesLoaded)
                    return false;
            return true;
        }

        auto& card (const juce::String& title)
        {
            for (auto* c : section->scrollView.cards)
                if (c->product.title == title)
                    return *c;
            throw std::runtime_error ("no card " + title.toStdString());
        }

        juce::StringArray cardTitles() const
        {
            juce::StringArray titles;
            for (auto* c : section->scrollView.cards)
                titles.add (c->product.title);
            return titles;
        }

        bool demo = true;
        supabase::Database database { client };
        std::unique_ptr<Section> section;

    private:
        template <typename Grid>
        static auto probing (const Grid& grid, int) -> decltype (grid.isProbing()) { return grid.isProbing(); }

        template <typename Grid>
        static bool probing (const Grid&, long) { return false; }
    };
}
