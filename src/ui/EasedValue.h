#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "platform/animation/Animator.h"

/** Starts easing value out from where it is now to target over durationMs, in the slot that
    holds the value's one animation (the one it held stops where it is), repainting the
    component at every step. The value and the component must outlive the updater. */
void easeValueTo (vkanim::AnimatorUpdater& updater, std::optional<vkanim::Animator>& slot, float& value,
                  float target, double durationMs, juce::Component& toRepaint);
