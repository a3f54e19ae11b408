#include "TestSupport.h"

#include <X11/Xlib.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vktest
{
juce::File processFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("VK_TEST_PROCESS_FOLDER", {}));
}

LogRecorder::LogRecorder() : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

LogRecorder::~LogRecorder()
{
    juce::Logger::setCurrentLogger (previous);
}

juce::StringArray LogRecorder::take (const juce::String& text)
{
    const std::lock_guard<std::mutex> scope (lock);
    juce::StringArray found;
    for (auto& line : recorded)
        if (line.contains (text))
            found.add (line);
    recorded.clear();
    recordedOnMessageThread.clear();
    return found;
}

juce::StringArray LogRecorder::onMessageThread (const juce::String& text)
{
    const std::lock_guard<std::mutex> scope (lock);
    juce::StringArray found;
    for (auto& line : recordedOnMessageThread)
        if (line.contains (text))
            found.add (line);
    return found;
}

void LogRecorder::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> scope (lock);
    recorded.add (message);
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating(); messages != nullptr && messages->isThisTheMessageThread())
        recordedOnMessageThread.add (message);
}

HangGuard::HangGuard (int timeoutMs, std::function<void()> onHang)
    : watcher ([this, timeoutMs, onHang = std::move (onHang)]
      {
          std::unique_lock<std::mutex> l (lock);
          if (wake.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return dismissed; }))
              return;
          hasFired = true;
          l.unlock();
          onHang();
      })
{
}

HangGuard::~HangGuard()
{
    fired();
}

bool HangGuard::fired()
{
    {
        std::lock_guard<std::mutex> l (lock);
        dismissed = true;
    }
    wake.notify_one();
    if (watcher.joinable())
        watcher.join();
    return hasFired;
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

namespace
{
    /** An X server for this test process alone. Test processes run side by side, and on one
        shared server each one's windows took the others' input focus and each one's pointer
        moves crossed the others' windows: keys typed into a box could land nowhere. Ends
        with the process, even one that crashed. */
    class OwnDisplay
    {
    public:
        /** Starts the server and points $DISPLAY at it; false (and $DISPLAY untouched) when it
            could not be started. */
        bool start()
        {
            int fds[2];
            if (::pipe (fds) != 0)
                return false;

            const auto parent = ::getpid();
            processId = ::fork();
            if (processId == 0)
            {
                ::prctl (PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != parent)
                    ::_exit (127);
                ::close (fds[0]);
                const int devNull = ::open ("/dev/null", O_RDWR);
                for (int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
                    ::dup2 (devNull, fd);
                const auto fdText = std::to_string (fds[1]);
                ::execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp",
                          "-screen", "0", "1920x1080x24", static_cast<char*> (nullptr));
                ::_exit (127);
            }
            ::close (fds[1]);
            if (processId < 0)
            {
                ::close (fds[0]);
                return false;
            }

            // The server writes its display number once it accepts connections.
            std::string number;
            pollfd readable { fds[0], POLLIN, 0 };
            char c = 0;
            while (::poll (&readable, 1, 10000) == 1 && ::read (fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            ::close (fds[0]);

            if (number.empty() || number.find_first_not_of ("0123456789") != std::string::npos)
            {
                stop();
                return false;
            }
            ::setenv ("DISPLAY", (":" + number).c_str(), 1);
            return true;
        }

        ~OwnDisplay() { stop(); }

    private:
        void stop()
        {
            if (processId > 0)
            {
                ::kill (processId, SIGTERM);
                ::waitpid (processId, nullptr, 0);
                processId = 0;
            }
        }

        pid_t processId = 0;
    };
}

void prepareDisplay()
{
    // Where no server can be started, the display the suite runs under is used as it is.
    static OwnDisplay own;
    own.start();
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
