#pragma once

#include <functional>

/** A child's callback that calls its owner's callback of the same kind when that is set at
    the time of the call. The owner's member must outlive the child, as members of the
    component that owns the child do. */
inline std::function<void()> forwardTo (const std::function<void()>& ownerCallback)
{
    return [&ownerCallback] {
        if (ownerCallback)
            ownerCallback();
    };
}
