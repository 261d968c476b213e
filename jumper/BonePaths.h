// Where the bones of a character sit below its root. The humanoid template builds them under
// these names, and the jumper's parts (foot shadows, cameras, tests) find them by these paths.
#pragma once

namespace Humanoid {
inline constexpr const char* kRoot = "Male3";
inline constexpr const char* kHips = "Male3/LowManHips";
inline constexpr const char* kSpine = "Male3/LowManHips/LowManSpine";
inline constexpr const char* kChest = "Male3/LowManHips/LowManSpine/LowManSpine1/LowManSpine2";
inline constexpr const char* kHead = "Male3/LowManHips/LowManSpine/LowManSpine1/LowManSpine2/LowManNeck/LowManHead";
inline constexpr const char* kLeftFoot = "Male3/LowManHips/LowManLeftUpLeg/LowManLeftLeg/LowManLeftFoot";
inline constexpr const char* kRightFoot = "Male3/LowManHips/LowManRightUpLeg/LowManRightLeg/LowManRightFoot";
inline constexpr const char* kRightHand =
    "Male3/LowManHips/LowManSpine/LowManSpine1/LowManSpine2/LowManRightShoulder/LowManRightArm/LowManRightForeArm/"
    "LowManRightHand";
inline constexpr const char* kLeftHand =
    "Male3/LowManHips/LowManSpine/LowManSpine1/LowManSpine2/LowManLeftShoulder/LowManLeftArm/LowManLeftForeArm/"
    "LowManLeftHand";
// The child of the root under which the pogo stick is bound.
inline constexpr const char* kJumperParent = "JumperParent";
}  // namespace Humanoid
