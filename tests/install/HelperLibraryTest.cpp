// The helpers' own library: what the built helpers carry and what runs in them before main
// (they run as root for any user, so they hold the file work they do and nothing of the app's
// networking, backend, analytics or elevation, and nothing the caller chose is read before
// they clear it), and its copies.
#include "HelperProcess.h"
#include "TestSupport.h"
#include "install/PrivilegedFiles.h"

#include <gtest/gtest.h>

namespace
{
    constexpr const char* helperNames[] = { "PluginInstallHelper", "PluginUninstallHelper", "AppUpdateHelper" };

    /** The lines a program printed, when it ran to a clean end. */
    std::optional<juce::StringArray> outputOf (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return std::nullopt;
        const auto output = process.readAllProcessOutput();
        if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
            return std::nullopt;
        return juce::StringArray::fromLines (output);
    }
}

TEST (HelperBuild, CarriesNoneOfTheAppsNetworkingBackendAnalyticsOrElevationCode)
{
    for (auto* name : helperNames)
    {
        SCOPED_TRACE (name);
        const auto symbols = outputOf ({ "nm", "-C", vktest::helperTool (name) });
        ASSERT_TRUE (symbols.has_value());
        // The listing names what the helper does run.
        ASSERT_TRUE (symbols->joinIntoString ("\n").contains ("zudivadad::privileged::runHelper"));

        for (auto* marker : { "http::", "supabase::", "posthog::", "zudivadad::AdminInstaller",
                              "platform::AuthorizationExecuteWithPrivileges", "DataRepository", "Consent::" })
        {
            juce::StringArray carried;
            for (auto& symbol : *symbols)
                if (symbol.contains (marker))
                    carried.add (symbol);
            EXPECT_EQ (carried.size(), 0) << marker << ", first: " << carried[0];
        }
    }
}

// A preloaded watch notes every variable a helper asks its environment for before main;
// the caller sets every variable the app reads.
TEST (HelperBuild, NothingBeforeMainReadsTheCallersEnvironment)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
#if VK_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's runtime reads its options before main";
#endif

    for (auto* name : helperNames)
    {
        SCOPED_TRACE (name);
        const auto log = vktest::processFolder().getChildFile (juce::String (name) + ".environment");
        vktest::HelperLaunch launch;
        launch.arguments = { vktest::helperTool (name), "--help" };
        launch.environment = vktest::rootEnvironment (vktest::testUser());
        for (auto* variable : { "POSTHOG_API_KEY=caller", "POSTHOG_ENDPOINT=http://caller.invalid/",
                                "SUPABASE_URL=http://caller.invalid/", "SUPABASE_ANON_KEY=caller" })
            launch.environment.emplace_back (variable);
        launch.environment.push_back (std::string ("LD_PRELOAD=") + VK_ENVIRONMENT_WATCH_LIBRARY);
        launch.environment.push_back ("VK_ENVIRONMENT_WATCH=" + log.getFullPathName().toStdString());

        const auto run = vktest::runHelperProcess (launch);
        EXPECT_TRUE (run.exited) << run.output;
        ASSERT_TRUE (juce::String (run.output).startsWith ("Usage: ")) << run.output;
        // The watch was loaded: it made its log.
        ASSERT_TRUE (log.existsAsFile());
        EXPECT_EQ (log.loadFileAsString(), "");
    }
}

// Each layer includes only the layers below it: the backend nothing of the installation
// engine or the interface, so that whatever uses a backend header carries no more than that.
TEST (Layers, BackendIncludesNothingAboveIt)
{
    const juce::File backend (juce::String (VK_SOURCE_DIR) + "/src/backend");
    const auto sources = backend.findChildFiles (juce::File::findFiles, false, "*.h;*.cpp");
    ASSERT_GT (sources.size(), 10);

    for (auto& source : sources)
    {
        juce::StringArray lines;
        source.readLines (lines);
        for (auto& line : lines)
        {
            const auto text = line.trim();
            if (! text.startsWith ("#include"))
                continue;
            for (auto* above : { "\"install/", "\"ui/", "\"pages/", "\"app/", "<juce_gui_" })
                EXPECT_FALSE (text.contains (above)) << source.getFileName() << ": " << text;
        }
    }
}

// A private copy is checked once more before anything is moved: whatever changed in it after
// it was made, the copy is refused.
TEST (HelperCopy, ACopyThatChangedAfterItWasMadeIsRefused)
{
    using namespace zudivadad::privileged;
    const auto staged = vktest::processFolder().getChildFile ("staged");
    const auto write = [] (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        return file.replaceWithText (text);
    };
    ASSERT_TRUE (write (staged.getChildFile ("Tidal.vst3/Contents/Info.plist"), "plist"));
    ASSERT_TRUE (write (staged.getChildFile ("Tidal.vst3/Contents/MacOS/Tidal"), "program"));
    ASSERT_TRUE (write (staged.getChildFile ("Tidal.vst3/Contents/Resources/readme.txt"), "readme"));
    ASSERT_TRUE (juce::File::createSymbolicLink (staged.getChildFile ("Tidal.vst3/Contents/Current"), "Resources", false));

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& copy)> change;
    };
    const Case cases[] = {
        { "unchanged", {} },
        { "a byte of a file", [&] (const juce::File& copy) { return write (copy.getChildFile ("Contents/Resources/readme.txt"), "READme"); } },
        { "a file removed", [] (const juce::File& copy) { return copy.getChildFile ("Contents/MacOS/Tidal").deleteFile(); } },
        { "a file added", [&] (const juce::File& copy) { return write (copy.getChildFile ("Contents/MacOS/extra"), ""); } },
        { "a link's text", [] (const juce::File& copy)
          {
              const auto link = copy.getChildFile ("Contents/Current");
              return link.deleteFile() && juce::File::createSymbolicLink (link, "MacOS", false);
          } },
        { "a file made runnable", [] (const juce::File& copy)
          {
              return ::chmod (copy.getChildFile ("Contents/Info.plist").getFullPathName().toRawUTF8(), 0755) == 0;
          } },
    };

    int number = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = vktest::processFolder().getChildFile ("target-" + juce::String (number++));
        ASSERT_TRUE (target.createDirectory());
        const auto source = Folder::openTrusted (staged.getFullPathName());
        const auto into = Folder::openTrusted (target.getFullPathName());
        CopyBudget budget;
        const auto made = copyTree (source, "Tidal.vst3", (unsigned) ::geteuid(), into, "Tidal.vst3", budget);
        EXPECT_EQ (made.size(), 8u);

        if (! c.change)
        {
            EXPECT_NO_THROW (checkCopy (into, "Tidal.vst3", made));
            continue;
        }
        ASSERT_TRUE (c.change (target.getChildFile ("Tidal.vst3")));
        try
        {
            checkCopy (into, "Tidal.vst3", made);
            ADD_FAILURE() << "the changed copy passed";
        }
        catch (const Refusal& refusal)
        {
            EXPECT_STREQ (refusal.what(), "the copy of Tidal.vst3 changed after it was made");
        }
    }
}
