// The local stand-in backend: serves the demo catalogue on 127.0.0.1 and prints
// the one-time sign-in codes on this console. --app-release publishes a bundle folder
// (such as the build's "Vexley Kelm.app") as a release of the application. With
// VK_STANDIN_CONTROL_TOKEN set in its environment, requests carrying that token in the header
// "X-Standin-Control" publish while it runs: POST /standin/v1/product-versions
// {"product_id", "version"} and POST /standin/v1/app-releases {"version", "bundle"}; they also
// withdraw the app's releases (DELETE /standin/v1/app-releases) and read the request log
// (GET /standin/v1/requests).
#include "Backend.h"
#include "Storage.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>

int main (int argc, char* argv[])
{
    // A stop request is taken in one place, the wait at the end: blocked here, before any
    // thread starts, so every thread inherits the block and none can take the signal instead.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    int port = 54321;
    std::string releaseVersion, releaseBundle;
    standin::Backend::Options options;
    options.printCodes = true;
    options.demo = true;
    // From the environment, not the command line, which every local user can read.
    if (const char* token = std::getenv ("VK_STANDIN_CONTROL_TOKEN"))
        options.controlToken = token;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi (argv[++i]);
        else if (arg == "--work-dir" && i + 1 < argc)
        {
            // A work folder of the caller's is kept: so are the users and sessions, in it.
            options.workDir = argv[++i];
            options.keepAccounts = true;
        }
        else if (arg == "--data-dir" && i + 1 < argc)
            options.dataDir = argv[++i];
        else if (arg == "--app-release" && i + 2 < argc)
        {
            releaseVersion = argv[++i];
            releaseBundle = argv[++i];
        }
        else
        {
            std::cerr << "usage: vk-standin [--port N] [--work-dir DIR] [--data-dir DIR] [--app-release VERSION BUNDLE]\n";
            return 2;
        }
    }

    std::unique_ptr<standin::Backend> backend;
    try
    {
        backend = std::make_unique<standin::Backend> (options);
        if (! releaseBundle.empty())
            standin::publishAppBuild (*backend, releaseVersion, releaseBundle);
    }
    catch (const std::exception& e)  // a broken demo data file or release bundle
    {
        std::cerr << "vk-standin: " << e.what() << "\n";
        return 1;
    }

    if (backend->start (port) < 0)
    {
        std::cerr << "vk-standin: cannot listen on 127.0.0.1:" << port << ": " << std::strerror (errno) << "\n";
        return 1;
    }

    std::cout << "Vexley Kelm stand-in backend on " << backend->baseUrl() << "\n"
              << "Sign in with any e-mail address; the one-time code appears here." << std::endl;

    // One that came while starting is still pending, and is taken at once.
    for (int received = 0; sigwait (&stopSignals, &received) != 0;)
        ;

    backend->stop();
    return 0;
}
