#include "TestSupport.h"

#include <X11/Xlib.h>

namespace vktest
{
juce::File processFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("VK_TEST_PROCESS_FOLDER", {}));
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void settle()
{
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    pumpUntil ([handled] { return *handled; });
}

Display* openPreparedDisplay (const char* displayName)
{
    // JUCE sets this handler only in an application: elsewhere Xlib's own ends the process
    // at the first request about a window that went meanwhile, another test's or an app's
    // on its way out, which here is an answer, not a fault.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    auto* display = XOpenDisplay (displayName);

    if (display == nullptr)
        return nullptr;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
    return display;
}

void prepareDisplay()
{
    [[maybe_unused]] static Display* display = openPreparedDisplay (nullptr);
}

juce::File outputFolder()
{
    juce::File folder (VK_TEST_OUTPUT_DIR);
    folder.createDirectory();
    return folder;
}

void BackendTest::SetUp()
{
    backend = std::make_unique<standin::Backend> (backendOptions);
    ASSERT_GT (backend->start (0), 0);
}

void BackendTest::TearDown()
{
    backend.reset();
}
}
