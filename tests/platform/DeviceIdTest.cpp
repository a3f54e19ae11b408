// The analytics id of this machine: worked out without forking, it stays the id JUCE gave.
#include "TestSupport.h"
#include "platform/DeviceId.h"

TEST (DeviceId, IsTheIdJuceGivesThisMachine)
{
    const auto id = platform::uniqueDeviceId();
    EXPECT_TRUE (id.isNotEmpty() && id.containsOnly ("0123456789")) << id;
    EXPECT_EQ (id, juce::SystemStats::getUniqueDeviceID());
    EXPECT_EQ (platform::uniqueDeviceId(), id);
}
