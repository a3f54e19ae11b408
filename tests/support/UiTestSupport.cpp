/*
 * Drives JUCE components as a user would: paints them to images and saves them as PNGs, puts them
 * on the desktop, sends mouse and key events straight to their peers, and holds real keys through
 * xdotool on the X server. HeldKey opens its own X connection to count the window's key presses,
 * so tests can wait for server-side key repeats, and puts back the repeat rate it read when it
 * ends.
 */
#include "UiTestSupport.h"
#include "TestSupport.h"
#include "AppProcess.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

// Xlib names its event types as macros that JUCE's names would meet.
namespace
{
    // KeyPress is read into a constant before the undef, which frees the name for juce::KeyPress
    // below.
    constexpr int xKeyPressEvent = KeyPress;
}
#undef KeyPress

namespace vktest
{
juce::Image paintToImage (juce::Component& component, juce::Colour background)
{
    // Clamped to at least 1 x 1, so a component with no size still gives an image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, false);
    return image;
}

void saveImage (const juce::Image& image, const juce::String& name)
{
    auto file = outputFolder().getChildFile (name + ".png");
    // FileOutputStream writes at the end of an existing file, so an older image is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

DesktopWindow::DesktopWindow (juce::Component& c, juce::Rectangle<int> screenBounds) : component (c)
{
    component.setBounds (screenBounds);
    component.addToDesktop (0);
    component.setVisible (true);
}

DesktopWindow::~DesktopWindow()
{
    component.removeFromDesktop();
}

namespace
{
    void send (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        auto* peer = component.getPeer();
        jassert (peer != nullptr);

        const auto onScreen = component.localPointToGlobal (position);
        // The real pointer is moved as well, so code that asks the desktop where the mouse is
        // agrees with the event.
        juce::Desktop::setMousePosition (onScreen.roundToInt());
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (onScreen), modifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }
}

void moveMouse (juce::Component& component, juce::Point<float> position)
{
    send (component, position, {});
}

void pressMouse (juce::Component& component, juce::Point<float> position)
{
    send (component, position, juce::ModifierKeys::leftButtonModifier);
}

void releaseMouse (juce::Component& component, juce::Point<float> position)
{
    // The button is held while the pointer gets there, as a hand would.
    send (component, position, juce::ModifierKeys::leftButtonModifier);
    send (component, position, {});
}

void clickMouse (juce::Component& component, juce::Point<float> position)
{
    pressMouse (component, position);
    releaseMouse (component, position);
}

void pressKey (juce::Component& component, const juce::KeyPress& key)
{
    auto* peer = component.getPeer();
    jassert (peer != nullptr);
    peer->handleKeyPress (key);
}

void typeText (juce::Component& component, const juce::String& text)
{
    // Each character is sent as its own key press with that character as both key code and text,
    // and no modifiers.
    for (auto character : text)
        pressKey (component, juce::KeyPress ((int) character, {}, character));
}

HeldKey::HeldKey (juce::Component& window, int code, const juce::String& name) : keyCode (code), keyName (name)
{
    auto* peer = window.getPeer();
    jassert (peer != nullptr);
    // A connection of its own, so this object can read the window's key events without taking them
    // from JUCE.
    display = XOpenDisplay (nullptr);
    if (display != nullptr && peer != nullptr)
    {
        XSelectInput (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), KeyPressMask | KeyReleaseMask);
        // The server's own repeat pace (a 660 ms delay, then 25 a second) only makes the test
        // wait: this process's server repeats at once and fast while the key is held here.
        if (XkbGetAutoRepeatRate (display, XkbUseCoreKbd, &serverRepeatDelay, &serverRepeatInterval))
            XkbSetAutoRepeatRate (display, XkbUseCoreKbd, 50, 10);
        XSync (display, False);
    }
}

HeldKey::~HeldKey()
{
    if (isDown)
        release();
    if (display != nullptr)
    {
        if (serverRepeatDelay != 0)
            XkbSetAutoRepeatRate (display, XkbUseCoreKbd, serverRepeatDelay, serverRepeatInterval);
        XCloseDisplay (display);
    }
}

bool HeldKey::press()
{
    // The key goes down on the X server itself; the wait of up to 30 seconds lasts until JUCE also
    // sees it down.
    isDown = runCommand ({ "xdotool", "keydown", keyName }).exitCode == 0;
    return isDown && pumpUntil ([this] { return juce::KeyPress::isKeyCurrentlyDown (keyCode); }, 30000);
}

void HeldKey::countPresses()
{
    while (display != nullptr && XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
        if (event.type == xKeyPressEvent)
            ++presses;
    }
}

bool HeldKey::waitForRepeats (int count, int timeoutMs)
{
    // Every repeat comes with a press of its own.
    countPresses();
    // Presses already queued are counted first, so only new ones reach the target: with 3 counted
    // and count 5, it waits for 8.
    const auto target = presses + count;
    return pumpUntil ([this, target] { countPresses(); return presses >= target; }, timeoutMs);
}
bool HeldKey::release()
{
    const auto released = runCommand ({ "xdotool", "keyup", keyName }).exitCode == 0;
    // A failed key-up leaves isDown true, so the destructor tries the release again.
    isDown = isDown && ! released;
    if (! released || ! pumpUntil ([this] { return ! juce::KeyPress::isKeyCurrentlyDown (keyCode); }, 30000))
        return false;

    // Lets the messages the release caused be handled before the caller goes on.
    settle();
    return true;
}

bool HeldKey::tap()
{
    // One press, however long a loaded machine takes between the two halves: with the fast
    // repeat above, a slow release would otherwise let the server repeat the key.
    setRepeating (false);
    const auto tapped = press() && release();
    setRepeating (true);
    return tapped;
}

void HeldKey::setRepeating (bool repeating)
{
    if (display == nullptr)
        return;
    // Turns the server's key-repeat control on or off for the whole keyboard.
    XkbChangeEnabledControls (display, XkbUseCoreKbd, XkbRepeatKeysMask, repeating ? XkbRepeatKeysMask : 0u);
    XSync (display, False);
}
}
