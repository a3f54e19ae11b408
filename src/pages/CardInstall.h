#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "backend/Records.h"
#include "backend/Supabase.h"
#include "install/PluginInstallChecker.h"
#include "ui/ProgressBar.h"

/** The install of one product version from a card, shared by the Download card (install,
    repair) and the Update card (update over the installed formats). */
namespace productcard
{
    /** A card's own install while it runs: the card ignores its button, and a rebuild of its
        page keeps the card, so that the result still reaches the user. */
    struct CardRun
    {
        bool inFlight = false;

        /** Set by the page: called at the end of a run, whatever its result, before the card
            shows that result (which may lead to the card being deleted). */
        std::function<void()> onEnded;
    };

    /** Unless the card's run is in flight already: shows the bar at 0 over the card's button
        and, while a session is current, runs the install on a worker of its own with copies of
        the version, the client, the session and the selection: the install plan is written and
        the install helper carries it out; the run is in flight until it ends. Progress hides
        the button and moves the bar, status texts become the bar's label; at the end the bar
        goes, the button comes back, onEnded is called and onFinished gets whether it worked.
        Everything reaches the card on the message thread and only while it lives; the bar,
        the button and the run must belong to the card. Without a session only the bar shows. */
    void runInstall (juce::Component& card, ProgressBar& bar, juce::Component& button, CardRun& run,
                     const DownloadProductVersion& version, const supabase::Client& client,
                     const FormatSelection& selection, std::function<void (bool ok)> onFinished);
}
