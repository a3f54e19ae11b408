/*
 * Runs one product install on a worker and feeds its progress, status texts and result back to the
 * card that started it. Every update goes to the message thread through one posting lambda, which
 * drops it once the card is deleted. RunView bundles the bar, button and run that each posted step
 * acts on. The run's inFlight flag blocks a second start until finish clears it.
 */
#include "CardInstall.h"
#include "install/InstallPlanner.h"
#include "platform/Worker.h"

namespace productcard
{
namespace
{
    /** The card's side of one run; reached only while the card lives. */
    struct RunView
    {
        ProgressBar* bar;
        juce::Component* button;
        CardRun* run;
        std::function<void (bool)> onFinished;

        void showProgress (int percent) const
        {
            button->setVisible (false);
            // The install reports whole percents; the bar takes a fraction, so 45 becomes 0.45.
            bar->progress = (float) percent / 100.0f;
            bar->startInterpolate();
            bar->repaint();
        }

        void showStatus (const juce::String& text) const
        {
            bar->label = text;
            bar->repaint();
        }

        // Clears inFlight and calls onEnded before onFinished, because onFinished may lead to the
        // card's deletion; nothing here touches the card after it.
        void finish (bool ok) const
        {
            bar->setVisible (false);
            button->setVisible (true);
            run->inFlight = false;
            if (run->onEnded)
                run->onEnded();
            if (onFinished)
                onFinished (ok);
        }
    };
}

void runInstall (juce::Component& card, ProgressBar& bar, juce::Component& button, CardRun& run,
                 const DownloadProductVersion& version, const supabase::Client& client,
                 const FormatSelection& selection, std::function<void (bool ok)> onFinished)
{
    jassert (bar.getParentComponent() == &card && button.getParentComponent() == &card);

    // A second press, a double click or a repeated key while the bar comes up: one run is enough.
    if (run.inFlight)
        return;

    // The bar is reset and shown before the session check, so without a session it stays at 0 with
    // no run behind it and inFlight stays false.
    bar.progress = 0.0f;
    bar.startInterpolate();
    bar.repaint();
    bar.setVisible (true);

    if (supabase::currentSession == nullptr)
        return;

    run.inFlight = true;
    // SafePointer is checked on the message thread as each step runs, so RunView's raw pointers
    // are used only while the card exists.
    const juce::Component::SafePointer<juce::Component> alive (&card);
    const RunView view { &bar, &button, &run, std::move (onFinished) };
    const auto post = [alive, view] (std::function<void (const RunView&)> step) {
        juce::MessageManager::callAsync ([alive, view, step = std::move (step)] {
            if (alive != nullptr)
                step (view);
        });
    };

    // The worker gets its own copies of the client and the current session, so it never reads
    // supabase::currentSession again.
    const bool started = platform::launchWorker ([post, selection, version, clientCopy = client, session = *supabase::currentSession] {
        const bool ok = zudivadad::InstallPlanner::install (
            version, clientCopy, session,
            [post] (int percent) { post ([percent] (const RunView& v) { v.showProgress (percent); }); },
            [post] (const juce::String& text) { post ([text] (const RunView& v) { v.showStatus (text); }); },
            selection);
        post ([ok] (const RunView& v) { v.finish (ok); });
    });

    // Without a worker the install failed before it began.
    if (! started)
        post ([] (const RunView& v) { v.finish (false); });
}
}
