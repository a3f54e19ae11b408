#pragma once

#include "PackageFixture.h"
#include "../ui/KitTestSupport.h"
#include "DemoImages.h"
#include "Storage.h"
#include "ui/Fonts.h"
#include "ui/ToastManager.h"

namespace pagestest
{
    /** The toasts on show, oldest first. */
    inline juce::Array<Toast*> toasts()
    {
        juce::Array<Toast*> found;
        for (auto* child : ToastManager::getInstance()->getChildren())
            if (auto* toast = dynamic_cast<Toast*> (child))
                found.add (toast);
        return found;
    }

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

    private:
        int objectCount = 0;
    };
}
