// Every test runs in a process of its own with a fresh home folder and system root,
// so settings files, caches and installed plug-ins never leak between tests or onto
// the machine.
#include "TestSupport.h"
#include "backend/LogoRenderer.h"
#include "platform/Worker.h"
#include <cstdlib>

int main (int argc, char** argv)
{
    const auto folder = juce::File::createTempFile ("vk-test");
    folder.createDirectory();
    folder.getChildFile ("home").createDirectory();
    folder.getChildFile ("root").createDirectory();
    folder.getChildFile ("runtime").createDirectory();
    folder.getChildFile ("runtime").setExecutePermission (true);

    ::setenv ("VK_TEST_PROCESS_FOLDER", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    ::setenv ("VEXLEY_KELM_SYSTEM_ROOT", folder.getChildFile ("root").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", folder.getChildFile ("runtime").getFullPathName().toRawUTF8(), 1);

    // Logos are drawn by the built renderer, as the app in its bundle draws them.
    logos::setRendererProgramForTesting (juce::File (VK_HELPERS_DIR).getChildFile ("LogoRenderer"));

    ::testing::InitGoogleTest (&argc, argv);
    const bool listing = ::testing::GTEST_FLAG (list_tests);
    if (! listing)
        vktest::prepareDisplay();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // JUCE's desktop, made by the first component, reads the theme from a program and closes
        // that pipe twice. Made now, while the process has one thread, the second close cannot
        // take a descriptor that a worker or the stand-in opened meanwhile.
        if (! listing)
            juce::Desktop::getInstance();
        result = RUN_ALL_TESTS();
        // A test may end with a load still running: it ends before JUCE and the statics go,
        // as at the app's quit.
        platform::stopWorkersBeforeExit (platform::workerStopTimeoutMs, result, [&] { folder.deleteRecursively(); });
    }

    folder.deleteRecursively();
    return result;
}
