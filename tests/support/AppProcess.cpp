/*
 * Drives the built app and the X tools the tests need. start launches the app through
 * juce::ChildProcess, then finds its real process id by scanning /proc for the app's executable
 * carrying this test process's folder in its environment. visibleWindows and findWindow pass that
 * id to xdotool, so start must have succeeded first. runCommand runs such tools through
 * ChildProgram, reading standard output under one deadline and then reaping the child. Windows are
 * closed with the client message a window manager sends, and pictures of a window or the root
 * window are read with XGetImage, each call on its own display connection.
 */
#include "AppProcess.h"
#include "ChildProgram.h"
#include "TestSupport.h"
#include "app/AppProperties.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>

namespace vktest
{
namespace
{
    /** The process that runs this executable with our own test folder in its environment. */
    int findOwnChild (const juce::String& executable)
    {
        // Only a process whose environment holds exactly this entry counts, which tells this
        // test's app apart from copies that other tests run from the same executable.
        const auto marker = "VK_TEST_PROCESS_FOLDER=" + processFolder().getFullPathName();
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            // Names under /proc that are not numbers, such as self, give 0 and are skipped, as is
            // any process whose exe link points elsewhere.
            const auto pid = entry.getFile().getFileName().getIntValue();
            if (pid <= 0 || juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget() != juce::File (executable))
                continue;

            juce::MemoryBlock environment;
            juce::File ("/proc/" + juce::String (pid) + "/environ").loadFileAsData (environment);
            // The environment is a run of texts each ended by a zero byte.
            const auto* text = static_cast<const char*> (environment.getData());
            for (size_t start = 0; start < environment.getSize();)
            {
                // strnlen is bounded by the bytes left, so a last entry without its zero byte ends
                // at the block's end; for "A=1\0B=2\0" start goes 0, 4, 8 and stops.
                const auto length = ::strnlen (text + start, environment.getSize() - start);
                if (juce::String::fromUTF8 (text + start, (int) length) == marker)
                    return pid;
                start += length + 1;
            }
        }
        return 0;
    }
}

void pressCloseButton (const juce::String& window)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    // The id is the decimal text that xdotool prints, read as an integer.
    event.xclient.window = (Window) window.getLargeIntValue();
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    // Format 32 makes the data words longs: the first names the protocol, WM_DELETE_WINDOW, and
    // the second the time.
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    // XSync makes sure the event has reached the server before the connection is closed.
    XSync (display, False);
    XCloseDisplay (display);
}

bool closeWindow (const juce::String& window, const std::function<bool()>& closed, int timeoutMs)
{
    pressCloseButton (window);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Each pass waits 250 ms for closed; the deadline is checked only between passes, so the wait
    // can run up to one pass past timeoutMs.
    for (int step = 0; ! pumpUntil (closed, 250); ++step)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        if (auto* display = XOpenDisplay (nullptr))
        {
            // The position alternates between x 20 and 21, so each warp really moves the pointer
            // and the server has an event to send.
            XWarpPointer (display, None, (Window) window.getLargeIntValue(), 0, 0, 0, 0, 20 + step % 2, 20);
            XSync (display, False);
            XCloseDisplay (display);
        }
    }
    return true;
}

void markIntroSeen()
{
    AppProperties properties;
    properties.setStorageParameters (AppProperties::makeOptions());
    properties.getUserSettings()->setValue ("introSeen", true);
    properties.getUserSettings()->saveIfNeeded();
}

CommandResult runCommand (const juce::StringArray& command, int timeoutMs)
{
    // Not juce::ChildProcess: once its output is read it closes that pipe twice, and the second
    // close takes whatever another thread opened on that number meanwhile.
    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back (word.toStdString());
    // Standard output only: X tools report windows that vanish meanwhile on standard error.
    ChildProgram child (words, true);
    CommandResult result;
    if (child.pid < 0)
        return result;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    // Worked out in signed 64 bits so that once the counter passes the deadline the result is 0
    // rather than a wrapped huge number; a negative timeoutMs counts as zero.
    const auto msLeft = [deadline] { return (int) juce::jmax ((juce::int64) 0, (juce::int64) deadline - (juce::int64) juce::Time::getMillisecondCounter()); };

    juce::MemoryOutputStream output;
    for (;;)
    {
        pollfd readable { child.output, POLLIN, 0 };
        const auto ready = ::poll (&readable, 1, msLeft());
        // A signal during poll is not a time-out; poll is retried with the time left.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return result;  // not ended in time: killed with the child

        char buffer[4096];
        const auto got = ::read (child.output, buffer, sizeof (buffer));
        // A read of 0 means the child closed its output; an error other than EINTR also stops the
        // reading.
        if (got > 0)
            output.write (buffer, (size_t) got);
        else if (got == 0 || errno != EINTR)
            break;
    }

    // Its output is closed; the program itself ends right after.
    int status = 0;
    pid_t ended = 0;
    // Polled with WNOHANG every 5 ms within what is left of the same deadline; a child still
    // running then gives a result with exitCode -1 and no output.
    while ((ended = ::waitpid (child.pid, &status, WNOHANG)) == 0 && msLeft() > 0)
        juce::Thread::sleep (5);
    if (ended != child.pid)
        return result;

    child.ended = true;
    result.output = output.toString();
    // A child ended by a signal also gives -1, the same as one that did not end in time.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

AppProcess::~AppProcess() { kill(); }

bool AppProcess::start (const juce::StringArray& extraArguments)
{
    juce::StringArray command { VK_APP_EXECUTABLE };
    command.addArray (extraArguments);
    if (! process.start (command, 0))
        return false;

    // Polled for up to 10 s, stopping early once the launched process has ended, which leaves
    // processId 0 and makes start fail.
    pumpUntil ([this] { return (processId = findOwnChild (VK_APP_EXECUTABLE)) != 0 || ! process.isRunning(); }, 10000);
    return processId != 0;
}

bool AppProcess::isRunning() const { return process.isRunning(); }

bool AppProcess::waitForExit (int timeoutMs) { return process.waitForProcessToFinish (timeoutMs); }

void AppProcess::kill()
{
    if (process.isRunning())
        process.kill();
}

juce::StringArray AppProcess::visibleWindows (const juce::String& title) const
{
    // xdotool gives up on the whole search when any window on the display (another
    // test's) vanishes while it looks, so a search that found nothing is tried again.
    juce::StringArray ids;
    // At most five searches, 50 ms apart, stopping at the first that finds any window.
    for (int attempt = 0; attempt < 5 && ids.isEmpty(); ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (50);
        // The title is anchored at both ends so that only a window of exactly that name matches,
        // not one whose name merely contains it.
        ids.addTokens (runCommand ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (processId),
                                     "--name", "^" + title + "$" }).output, "\n", {});
        // Drops the empty token after the output's final newline.
        ids.removeEmptyStrings();
    }
    return ids;
}

juce::String AppProcess::findWindow (const juce::String& title, int timeoutMs) const
{
    juce::StringArray ids;
    pumpUntil ([&] { return ! (ids = visibleWindows (title)).isEmpty(); }, timeoutMs);
    // With several matching windows, the first one xdotool listed is returned.
    return ids.isEmpty() ? juce::String() : ids[0];
}

namespace
{
    juce::Image imageOf (Display* display, Window window)
    {
        juce::Image image;
        XWindowAttributes attributes {};
        // An empty image comes back when the window's attributes cannot be read, for example once
        // it is gone.
        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return image;

        if (auto* shot = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            image = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
            // One bitmap access for the whole picture: a screen is two million pixels. The usual
            // layout (32 bits, blue first) is read straight from the server's bytes.
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            // plain holds for 32-bit little-endian pixels with red, green and blue in the high,
            // middle and low bytes; only then are the bytes read straight from the buffer.
            const bool plain = shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst && shot->red_mask == 0xff0000
                               && shot->green_mask == 0xff00 && shot->blue_mask == 0xff;
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    if (plain)
                    {
                        // Rows are bytes_per_line apart, which may exceed width times 4; each
                        // pixel's bytes run blue, green, red, then one unused byte.
                        const auto* bgr = reinterpret_cast<const juce::uint8*> (shot->data) + y * shot->bytes_per_line + x * 4;
                        pixels.setPixelColour (x, y, juce::Colour (bgr[2], bgr[1], bgr[0]));
                        continue;
                    }
                    const auto pixel = XGetPixel (shot, x, y);
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((pixel & shot->red_mask) >> 16),
                                                               (juce::uint8) ((pixel & shot->green_mask) >> 8),
                                                               (juce::uint8) (pixel & shot->blue_mask)));
                }
            // The XImage is freed here; the juce image already holds its own copy of every pixel.
            XDestroyImage (shot);
        }
        return image;
    }

    juce::Image imageOnDisplay (const std::function<Window (Display*)>& which)
    {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return {};

        const auto image = imageOf (display, which (display));
        XCloseDisplay (display);
        return image;
    }
}

juce::Image windowImage (const juce::String& windowId)
{
    return imageOnDisplay ([&] (Display*) { return (Window) windowId.getLargeIntValue(); });
}

juce::Image screenImage()
{
    return imageOnDisplay ([] (Display* display) { return DefaultRootWindow (display); });
}
}
