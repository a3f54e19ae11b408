/*
 * One helper that moves a float toward a target with an ease-out animation and repaints a
 * component at each step.
 */
#include "EasedValue.h"

void easeValueTo (vkanim::AnimatorUpdater& updater, std::optional<vkanim::Animator>& slot, float& value,
                  float target, double durationMs, juce::Component& toRepaint)
{
    // The start is captured once, so each step interpolates from where the value was when this
    // call began. For example, start 0.4, target 1 and eased progress 0.5 give 0.7.
    const auto start = value;

    vkanim::replaceAnimation (updater, slot,
                              vkanim::ValueAnimatorBuilder()
                                  .withDurationMs (durationMs)
                                  .withEasing (vkanim::Easings::createEaseOut())
                                  .withValueChangedCallback ([&value, &toRepaint, start, target] (float progress)
                                  {
                                      value = start + (target - start) * progress;
                                      toRepaint.repaint();
                                  })
                                  .build());
}
