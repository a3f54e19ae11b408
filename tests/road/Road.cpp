#include "Road.h"
#include "AppProcess.h"
#include "TestSupport.h"

#include <X11/Xlib.h>

#include <csignal>
#include <set>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace road
{
//==============================================================================
Program::~Program() { stop(); }

bool Program::start (const juce::StringArray& command, bool collectOutput)
{
    int out[2] = { -1, -1 };
    if (collectOutput && ::pipe (out) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (collectOutput)
    {
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, out[0]);
        posix_spawn_file_actions_addclose (&actions, out[1]);
    }
    else
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> texts;
    for (const auto& a : command)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    const auto result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (collectOutput)
        ::close (out[1]);
    if (result != 0)
    {
        if (collectOutput)
            ::close (out[0]);
        pid = 0;
        return false;
    }

    ended = false;
    if (collectOutput)
        reader = std::thread ([this, fd = out[0]]
        {
            char buffer[4096];
            for (;;)
            {
                const auto got = ::read (fd, buffer, sizeof (buffer));
                if (got <= 0)
                    break;
                std::lock_guard<std::mutex> guard (lock);
                collected += juce::String::fromUTF8 (buffer, (int) got);
            }
            ::close (fd);
        });
    return true;
}

bool Program::isRunning()
{
    if (pid <= 0 || ended)
        return false;
    int status = 0;
    if (::waitpid (pid, &status, WNOHANG) == pid)
        ended = true;
    return ! ended;
}

void Program::stop()
{
    if (isRunning())
    {
        ::kill (pid, SIGTERM);
        if (! vktest::pumpUntil ([this] { return ! isRunning(); }, 5000))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            ended = true;
        }
    }
    if (reader.joinable())
        reader.join();
}

juce::String Program::output() const
{
    std::lock_guard<std::mutex> guard (lock);
    return collected;
}

juce::String Program::waitForLine (const juce::String& start, int timeoutMs)
{
    juce::String rest;
    vktest::pumpUntil ([&]
    {
        for (const auto& line : juce::StringArray::fromLines (output()))
            if (line.trim().startsWith (start) && line.trim().length() > start.length())
            {
                rest = line.trim().substring (start.length()).trim();
                return true;
            }
        return ! isRunning();
    }, timeoutMs);
    return rest;
}

//==============================================================================
Road::Road()
    : folder (vktest::processFolder().getChildFile ("road")),
      bundle (folder.getChildFile ("Applications/Vexley Kelm.app")),
      shots (vktest::outputFolder().getChildFile ("road"))
{
    folder.createDirectory();
    shots.deleteRecursively();
    shots.createDirectory();
}

Road::~Road()
{
    app.stop();
    standin.stop();
    keyring.stop();
    bus.stop();
    if (display != nullptr)
        XCloseDisplay (display);
    xvfb.stop();
}

::testing::AssertionResult Road::startWorld()
{
    // A display of our own: clicks and screenshots meet nobody else's windows.
    if (! xvfb.start ({ "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1920x1080x24" }, true))
        return ::testing::AssertionFailure() << "Xvfb did not start";
    const auto number = xvfb.waitForLine ("", 10000);
    if (number.isEmpty() || ! number.containsOnly ("0123456789"))
        return ::testing::AssertionFailure() << "Xvfb gave no display number";
    displayName = ":" + number;
    display = vktest::openPreparedDisplay (displayName.toRawUTF8());
    if (display == nullptr)
        return ::testing::AssertionFailure() << "cannot open display " << displayName;
    // A window that goes while we look at it is an answer, not a reason to end the test.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    ::setenv ("DISPLAY", displayName.toRawUTF8(), 1);

    // A session bus of our own with a keyring unlocked by a password of the road's.
    if (! bus.start ({ "dbus-daemon", "--session", "--nofork", "--print-address=1" }, true))
        return ::testing::AssertionFailure() << "dbus-daemon did not start";
    const auto address = bus.waitForLine ("unix:", 10000);
    if (address.isEmpty())
        return ::testing::AssertionFailure() << "dbus-daemon gave no address";
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:" + address).toRawUTF8(), 1);

    keyring.start ({ "sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<END\nroad-keyring\nEND" },
                   false);
    const bool keyringUp = vktest::pumpUntil ([] {
        return vktest::runCommand ({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets" }).output.contains ("boolean true");
    }, 10000);
    if (! keyringUp)
        return ::testing::AssertionFailure() << "the keyring did not come up on the road's bus";

    // The stand-in program with the demo catalogue, on a port of its own.
    if (! standin.start ({ VK_STANDIN_EXECUTABLE, "--port", "0", "--work-dir", folder.getChildFile ("backend").getFullPathName() },
                         true))
        return ::testing::AssertionFailure() << "vk-standin did not start";
    backendUrl = standin.waitForLine ("Vexley Kelm stand-in backend on", 20000);
    if (! backendUrl.startsWith ("http://127.0.0.1:"))
        return ::testing::AssertionFailure() << "vk-standin did not say where it listens:\n" << standin.output();
    ::setenv ("SUPABASE_URL", backendUrl.toRawUTF8(), 1);
    ::setenv ("POSTHOG_ENDPOINT", (backendUrl + "/i/v0/e/").toRawUTF8(), 1);

    // The app runs from a copy of the built bundle, which its self-update may replace.
    bundle.getParentDirectory().createDirectory();
    const auto copied = vktest::runCommand ({ "cp", "-a", juce::File (VK_APP_EXECUTABLE).getParentDirectory()
                                                               .getParentDirectory().getParentDirectory().getFullPathName(),
                                              bundle.getParentDirectory().getFullPathName() + "/" });
    if (! bundle.getChildFile ("Contents/MacOS/Vexley Kelm").existsAsFile())
        return ::testing::AssertionFailure() << "the bundle could not be copied (" << copied.exitCode << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Road::startApp()
{
    if (! app.start ({ bundle.getChildFile ("Contents/MacOS/Vexley Kelm").getFullPathName() }, false))
        return ::testing::AssertionFailure() << "the app did not start";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Road::quitApp()
{
    const auto window = mainWindow();
    if (window.isEmpty())
        return ::testing::AssertionFailure() << "no window to close";

    vktest::pressCloseButton (window);

    // Quitting waits up to five seconds for the analytics queue to go out.
    if (! vktest::pumpUntil ([this] { return ! app.isRunning(); }, 20000))
        return ::testing::AssertionFailure() << "the app did not quit";
    app.stop();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Road::step (const juce::String& name, int timeoutMs, const std::function<bool()>& reached)
{
    const bool ok = vktest::pumpUntil (reached, timeoutMs);
    const auto shot = screenshot (juce::String (++stepCount).paddedLeft ('0', 2) + " " + name);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "road step \"" << name << "\" did not reach its state within " << timeoutMs
                                         << " ms; last screenshot: " << shot.getFullPathName();
}

juce::StringArray Road::windows (const juce::String& title) const
{
    auto ids = juce::StringArray::fromLines (
        vktest::runCommand ({ "xdotool", "search", "--all", "--onlyvisible", "--name", "^" + title + "$" }).output);
    ids.removeEmptyStrings();
    return ids;
}

juce::String Road::mainWindow() const
{
    return windows ("Vexley Kelm")[0];
}

bool Road::mainWindowPainted() const
{
    const auto window = mainWindow();
    if (window.isEmpty())
        return false;

    // Painted: more than a plain fill (a window not painted yet shows one colour, or what lay there before).
    const auto image = vktest::windowImage (window);
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight() && colours.size() < 16; y += 5)
        for (int x = 0; x < image.getWidth(); x += 5)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return colours.size() >= 16;
}

bool Road::introSeenStored() const
{
    return juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings")
               .loadFileAsString().contains ("name=\"introSeen\" val=\"1\"");
}

juce::File Road::screenshot (const juce::String& name) const
{
    const auto file = shots.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (vktest::screenImage(), out);
    return file;
}
}
