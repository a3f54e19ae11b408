#include "Road.h"
#include "AppProcess.h"
#include "TestSupport.h"
#include "backend/SessionKeychain.h"
#include "platform/SystemRoot.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to every spawn, so children see DISPLAY, DBUS_SESSION_BUS_ADDRESS and the other variables
// startWorld sets before it starts them.
extern char** environ;

namespace road
{
//==============================================================================
Program::~Program() { stop(); }

// On success processId holds the child; on a pipe or spawn failure it returns false, and after a
// spawn failure processId is 0. stderr always goes to /dev/null, and stdout goes to /dev/null
// unless collectOutput is set.
bool Program::start (const juce::StringArray& command, bool collectOutput)
{
    int out[2] = { -1, -1 };
    if (collectOutput && ::pipe (out) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (collectOutput)
    {
        // In the child the write end becomes stdout and both original ends are closed, so stdout
        // is its only writer; the reader sees end of file only after every write end is closed.
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, out[0]);
        posix_spawn_file_actions_addclose (&actions, out[1]);
    }
    else
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // argv points into these strings' buffers, so texts must outlive posix_spawnp; the trailing
    // null ends the list.
    std::vector<std::string> texts;
    for (const auto& a : command)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    const auto result = posix_spawnp (&processId, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent's write end is closed whether or not the spawn worked, so that read returns 0
    // once the child ends.
    if (collectOutput)
        ::close (out[1]);
    if (result != 0)
    {
        if (collectOutput)
            ::close (out[0]);
        processId = 0;
        return false;
    }

    // Cleared so that isRunning polls the new process instead of keeping an earlier child's end.
    ended = false;
    if (collectOutput)
        reader = std::thread ([this, fd = out[0]]
        {
            char buffer[4096];
            for (;;)
            {
                const auto got = ::read (fd, buffer, sizeof (buffer));
                // 0 is end of file once every writer has closed stdout, and -1 is an error; both
                // end the thread.
                if (got <= 0)
                    break;
                // output() reads collected from the test thread, so every append holds the same
                // lock.
                std::lock_guard<std::mutex> guard (lock);
                collected += juce::String::fromUTF8 (buffer, (int) got);
            }
            ::close (fd);
        });
    return true;
}

// waitpid with WNOHANG reaps the child without blocking; ended latches afterwards so a reaped pid,
// which the system may hand out again, is never waited on a second time.
bool Program::isRunning()
{
    if (processId <= 0 || ended)
        return false;
    int status = 0;
    if (::waitpid (processId, &status, WNOHANG) == processId)
        ended = true;
    return ! ended;
}

// SIGTERM first, up to five seconds of pumping for the child to end, then SIGKILL with a blocking
// wait; the reader is joined last, after the pipe's writers are gone.
void Program::stop()
{
    if (isRunning())
    {
        ::kill (processId, SIGTERM);
        if (! vktest::pumpUntil ([this] { return ! isRunning(); }, 5000))
        {
            ::kill (processId, SIGKILL);
            ::waitpid (processId, nullptr, 0);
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

juce::StringArray Program::linesStartingWith (const juce::String& start) const
{
    juce::StringArray rests;
    for (const auto& line : juce::StringArray::fromLines (output()))
        if (line.trim().startsWith (start))
            rests.add (line.trim().substring (start.length()).trim());
    return rests;
}

// Returns the rest of the first matching line that has something after the prefix; with an empty
// prefix any non-empty line counts. It returns empty on timeout or once the program has ended.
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
namespace
{
    // Where the app looks for its backend when nothing is configured: in the road's own
    // network this is the road's stand-in.
    const juce::String backendUrl ("http://127.0.0.1:54321");

    /** A network of this process's own, with only its loopback up: what it and its children
        serve on 127.0.0.1 meets nobody else's servers, and nobody else's reach it. */
    ::testing::AssertionResult enterOwnNetwork()
    {
        // Children spawned after this inherit the new namespace; unshare needs root privileges, as
        // the message says.
        if (::unshare (CLONE_NEWNET) != 0)
            return ::testing::AssertionFailure() << "cannot make a network of the road's own (run the tests as root): "
                                                 << std::strerror (errno);

        // A new network namespace starts with its loopback down: the interface flags are read,
        // IFF_UP is added and written back, and the && chain writes only after the read has
        // worked.
        const int socket = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback {};
        std::strncpy (loopback.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = socket >= 0 && ::ioctl (socket, SIOCGIFFLAGS, &loopback) == 0
                        && (loopback.ifr_flags |= IFF_UP, ::ioctl (socket, SIOCSIFFLAGS, &loopback) == 0);
        if (socket >= 0)
            ::close (socket);
        if (! up)
            return ::testing::AssertionFailure() << "cannot bring the road's loopback up";
        return ::testing::AssertionSuccess();
    }
}

// controlToken is a fresh UUID string for each Road; the screenshots folder is emptied so that it
// holds only this run's shots.
Road::Road()
    : folder (vktest::processFolder().getChildFile ("road")),
      bundle (folder.getChildFile ("Applications/Vexley Kelm.app")),
      shots (vktest::outputFolder().getChildFile ("road")),
      controlToken (juce::Uuid().toString())
{
    folder.createDirectory();
    shots.deleteRecursively();
    shots.createDirectory();
}

// Stops in reverse order of startWorld, and the X connection is closed before Xvfb ends.
Road::~Road()
{
    app.stop();
    // The app the self-update started is no child of ours: ended by its id.
    if (const auto started = processStartedFromBundle(); started > 0)
    {
        ::kill (started, SIGTERM);
        if (! vktest::pumpUntil ([this] { return processStartedFromBundle() == 0; }, 5000))
            ::kill (started, SIGKILL);
    }
    standin.stop();
    keyring.stop();
    bus.stop();
    if (display != nullptr)
        XCloseDisplay (display);
    xvfb.stop();
}

::testing::AssertionResult Road::startWorld()
{
    if (auto network = enterOwnNetwork(); ! network)
        return network;

    // A display of our own: clicks and screenshots meet nobody else's windows.
    if (! xvfb.start ({ "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1920x1080x24" }, true))
        return ::testing::AssertionFailure() << "Xvfb did not start";
    // With -displayfd 1, Xvfb writes its display number to stdout; the empty prefix takes the
    // first line, so "1" becomes ":1".
    const auto number = xvfb.waitForLine ("", 10000);
    if (number.isEmpty() || ! number.containsOnly ("0123456789"))
        return ::testing::AssertionFailure() << "Xvfb gave no display number";
    displayName = ":" + number;
    display = vktest::openPreparedDisplay (displayName.toRawUTF8());
    if (display == nullptr)
        return ::testing::AssertionFailure() << "cannot open display " << displayName;
    ::setenv ("DISPLAY", displayName.toRawUTF8(), 1);

    // A session bus of our own with a keyring unlocked by a password of the road's.
    if (! bus.start ({ "dbus-daemon", "--session", "--nofork", "--print-address=1" }, true))
        return ::testing::AssertionFailure() << "dbus-daemon did not start";
    // dbus-daemon prints an address starting with "unix:"; waitForLine strips that prefix, so it
    // is added back when the variable is set.
    const auto address = bus.waitForLine ("unix:", 10000);
    if (address.isEmpty())
        return ::testing::AssertionFailure() << "dbus-daemon gave no address";
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:" + address).toRawUTF8(), 1);

    // The here-document feeds the unlock password on stdin, and exec makes the daemon take the
    // shell's process, so stop signals the daemon itself.
    keyring.start ({ "sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<END\nroad-keyring\nEND" },
                   false);
    // Polled until something owns org.freedesktop.secrets on the bus, which is when the keyring
    // can take requests.
    const bool keyringUp = vktest::pumpUntil ([] {
        return vktest::runCommand ({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets" }).output.contains ("boolean true");
    }, 10000);
    if (! keyringUp)
        return ::testing::AssertionFailure() << "the keyring did not come up on the road's bus";

    // The stand-in program with the demo catalogue where the app looks by default. Only it
    // gets the control token; the app runs with no backend settings at all.
    for (auto* variable : { "SUPABASE_URL", "SUPABASE_ANON_KEY", "POSTHOG_API_KEY", "POSTHOG_ENDPOINT" })
        ::unsetenv (variable);
    ::setenv ("VK_STANDIN_CONTROL_TOKEN", controlToken.toRawUTF8(), 1);
    const bool served = standin.start ({ VK_STANDIN_EXECUTABLE, "--port", "54321", "--work-dir",
                                         folder.getChildFile ("backend").getFullPathName() },
                                       true);
    ::unsetenv ("VK_STANDIN_CONTROL_TOKEN");
    if (! served)
        return ::testing::AssertionFailure() << "vk-standin did not start";
    // The rest of the banner line must equal the default URL exactly.
    if (standin.waitForLine ("Vexley Kelm stand-in backend on", 20000) != backendUrl)
        return ::testing::AssertionFailure() << "vk-standin does not listen at " << backendUrl << ":\n" << standin.output();

    // The app runs from a copy of the built bundle, which its self-update may replace.
    bundle.getParentDirectory().createDirectory();
    // VK_APP_EXECUTABLE sits in Contents/MacOS, so three parent folders up is the .app folder
    // itself; cp -a copies it into Applications. Success is judged by the copied executable, and
    // the exit code only goes into the message.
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
    // Quit through closing the main window; stop afterwards reaps the child and joins its reader.
    const auto window = mainWindow();
    if (window.isEmpty())
        return ::testing::AssertionFailure() << "no window to close";

    // Quitting waits up to five seconds for the analytics queue to go out.
    if (! vktest::closeWindow (window, [this] { return ! app.isRunning(); }))
        return ::testing::AssertionFailure() << "the app did not quit";
    app.stop();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Road::step (const juce::String& name, int timeoutMs, const std::function<bool()>& reached)
{
    // Each failed look pumps 50 ms before the next one.
    const bool ok = vktest::pumpUntil ([&] {
        if (reached())
            return true;
        vktest::pump (50);  // each look asks other programs: leave the machine some air between them
        return false;
    }, timeoutMs);
    // A screenshot is taken for every step, reached or not, numbered in order: step 3 named
    // "signed in" is saved as "03 signed in.png".
    const auto shot = screenshot (juce::String (++stepCount).paddedLeft ('0', 2) + " " + name);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "road step \"" << name << "\" did not reach its state within " << timeoutMs
                                         << " ms; last screenshot: " << shot.getFullPathName();
}

//==============================================================================
juce::String Road::xdotool (const juce::StringArray& arguments) const
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    return vktest::runCommand (command).output;
}

// The coordinates are relative to the main window.
void Road::click (juce::Point<int> where) const
{
    const auto window = mainWindow();
    // Moved there first, then pressed a moment later: the app sees the pointer arrive as a user's would.
    xdotool ({ "mousemove", "--window", window, juce::String (where.x), juce::String (where.y) });
    vktest::pump (150);
    xdotool ({ "click", "1" });
    vktest::pump (150);
}

void Road::type (const juce::String& text) const
{
    xdotool ({ "type", "--delay", "25", text });
    vktest::pump (100);
}

void Road::pressKey (const juce::String& keyName) const
{
    xdotool ({ "key", keyName });
    vktest::pump (100);
}

juce::StringArray Road::windows (const juce::String& title) const
{
    // The title is anchored at both ends, so only windows named exactly that match; blank output
    // lines are dropped.
    auto ids = juce::StringArray::fromLines (xdotool ({ "search", "--all", "--onlyvisible", "--name", "^" + title + "$" }));
    ids.removeEmptyStrings();
    return ids;
}

juce::String Road::mainWindow() const
{
    // The first matching id, or an empty string when no window matches.
    return windows ("Vexley Kelm")[0];
}

juce::Image Road::mainWindowImage() const
{
    const auto window = mainWindow();
    return window.isEmpty() ? juce::Image() : vktest::windowImage (window);
}

// Samples every fifth pixel in each direction and stops at 16 distinct colours; an empty image
// yields none, so a missing window counts as unpainted.
bool Road::mainWindowPainted() const
{
    // Painted: more than a plain fill (a window not painted yet shows one colour, or what lay there before).
    const auto image = mainWindowImage();
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight() && colours.size() < 16; y += 5)
        for (int x = 0; x < image.getWidth(); x += 5)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return colours.size() >= 16;
}

bool Road::introSeenStored() const
{
    // JUCE expands the leading "~" to the home folder; the check looks for the stored flag's text
    // in the settings file.
    return juce::File ("~/Library/Application Support/Vexley Sounds/Vexley Kelm/Vexley Kelm.settings")
               .loadFileAsString().contains ("name=\"introSeen\" val=\"1\"");
}

bool Road::sessionStored() const
{
    return supabase::readSessionFromKeychain ("Vexley Kelm", "vexley-kelm-account").has_value();
}

// Calls under /standin/ are the road's own control requests and are left out. A failed fetch or an
// unparsable log gives an empty list.
juce::Array<Request> Road::requests() const
{
    juce::Array<Request> list;
    const auto stream = juce::URL (backendUrl + "/standin/v1/requests")
                            .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                    .withExtraHeaders ("X-Standin-Control: " + controlToken)
                                                    .withConnectionTimeoutMs (5000));
    if (stream == nullptr)
        return list;

    const auto log = juce::JSON::parse (stream->readEntireStreamAsString());
    if (const auto* entries = log.getArray())
        for (const auto& entry : *entries)
            if (! entry["path"].toString().startsWith ("/standin/"))
                list.add ({ entry["method"].toString(), entry["path"].toString(), entry["query"].toString() });
    return list;
}

// from skips earlier entries: with a size taken before an action, only requests made after it are
// counted.
int Road::requestCount (const juce::String& method, const juce::String& pathStart, int from) const
{
    const auto list = requests();
    int count = 0;
    for (int i = from; i < list.size(); ++i)
        if (list.getReference (i).method == method && list.getReference (i).path.startsWith (pathStart))
            ++count;
    return count;
}

// Sends a body only when jsonBody is not empty, with the HTTP method given explicitly. It returns
// the response status, or 0 when no status was received, and reads the body to its end.
int Road::control (const juce::String& method, const juce::String& path, const juce::String& jsonBody) const
{
    int status = 0;
    auto url = juce::URL (backendUrl + path);
    if (jsonBody.isNotEmpty())
        url = url.withPOSTData (jsonBody);
    const auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                   .withExtraHeaders ("Content-Type: application/json\r\nX-Standin-Control: "
                                                                      + controlToken)
                                                   .withConnectionTimeoutMs (60000)  // publishing a build zips it first
                                                   .withStatusCode (&status)
                                                   .withHttpRequestCmd (method));
    if (stream != nullptr)
        stream->readEntireStreamAsString();
    return status;
}

juce::StringArray Road::codesFor (const juce::String& email) const
{
    return standin.linesStartingWith ("One-time code for " + email + ":");
}

juce::File Road::systemFile (const juce::String& path) const
{
    return platform::systemPath (path);
}

// Scans the numeric folders under /proc for a process whose exe link is the bundle's executable
// and which is not the child started by startApp; that is the app the self-update launched.
// Non-numeric names give 0 and are skipped.
int Road::processStartedFromBundle() const
{
    const auto program = bundle.getChildFile ("Contents/MacOS/Vexley Kelm");
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid > 0 && pid != app.pid() && entry.getFile().getChildFile ("exe").getLinkedTarget() == program)
            return pid;
    }
    return 0;
}

juce::File Road::screenshot (const juce::String& name) const
{
    const auto file = shots.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    // The whole screen is saved, not just the app's window.
    juce::PNGImageFormat().writeImageToStream (vktest::screenImage(), out);
    return file;
}

//==============================================================================
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // Compares red, green and blue only; alpha is ignored.
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// The area is clipped to the image, and every second pixel is sampled in each direction.
bool showsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

// Pushes the point out from the pop-up's centre by 5 %: bounds (100, 100, 200, 100) centre on
// (200, 150), so local (0, 0) at (100, 100) becomes (200 − 105, 150 − 52.5), about (95, 98).
juce::Point<int> inPopUp (juce::Rectangle<int> popUpBounds, juce::Point<int> local)
{
    const auto centre = popUpBounds.toFloat().getCentre();
    const auto laidOut = (popUpBounds.getPosition() + local).toFloat();
    return (centre + (laidOut - centre) * 1.05f).roundToInt();
}
}
