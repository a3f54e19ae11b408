#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "backend/Config.h"
#include "backend/Supabase.h"

/** The window's content: owns the pages, pop-ups and screens and runs the start-up checks. */
class MainComponent : public juce::Component
{
public:
    inline static const juce::String projectURL = config::read ("SUPABASE_URL", VK_DEFAULT_SUPABASE_URL);
    inline static const juce::String anonKey = config::read ("SUPABASE_ANON_KEY", VK_DEFAULT_SUPABASE_ANON_KEY);

    MainComponent();
    ~MainComponent() override;

    /** Selects the Update page and its tab. */
    void showUpdateSection();

    void paint (juce::Graphics&) override;

private:
    supabase::Client client { projectURL, anonKey };
    supabase::Database database { client };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
