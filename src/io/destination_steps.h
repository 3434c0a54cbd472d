// The steps of a destination's open and commit at which a test may act
// (swap the name, say), for tests only.
#pragma once

namespace vexan {

enum class DestinationStep : unsigned char { kLookedAtName, kTemporaryCreated, kBeforeRecheck };

// Called at each step when set.
extern void (*destination_test_hook)(DestinationStep step);

}  // namespace vexan
