// Where the bones of a character sit below its root. The humanoid template builds them under
// these names, and the jumper's parts (foot shadows, cameras, animation clips, tests) find them
// by these paths. Each bone's name is written once; every path is its parent's path, "/" and the
// name, joined when compiling.
#pragma once

#include <cstddef>
#include <string>

namespace Humanoid {

// `Parent` + "/" + `Name` as one constant string. Both name variables of static storage
// (`inline constexpr const char*` or a char array), so paths can be built on paths.
template <const auto& Parent, const auto& Name>
struct SubPath {
 private:
  static constexpr std::size_t kParent = std::char_traits<char>::length(Parent);
  static constexpr std::size_t kName = std::char_traits<char>::length(Name);
  struct Chars {
    char text[kParent + 1 + kName + 1] = {};
  };
  static constexpr Chars Join() {
    Chars c;
    for (std::size_t i = 0; i < kParent; ++i) c.text[i] = Parent[i];
    c.text[kParent] = '/';
    for (std::size_t i = 0; i < kName; ++i) c.text[kParent + 1 + i] = Name[i];
    return c;
  }
  static constexpr Chars kChars = Join();

 public:
  static constexpr const char* value = kChars.text;
};

// The bones' own names: the last step of each path.
namespace Bone {
inline constexpr const char* kHips = "LowManHips";
inline constexpr const char* kSpine = "LowManSpine";
inline constexpr const char* kSpine1 = "LowManSpine1";
inline constexpr const char* kSpine2 = "LowManSpine2";
inline constexpr const char* kNeck = "LowManNeck";
inline constexpr const char* kHead = "LowManHead";
inline constexpr const char* kLeftShoulder = "LowManLeftShoulder";
inline constexpr const char* kLeftArm = "LowManLeftArm";
inline constexpr const char* kLeftForeArm = "LowManLeftForeArm";
inline constexpr const char* kLeftHand = "LowManLeftHand";
inline constexpr const char* kRightShoulder = "LowManRightShoulder";
inline constexpr const char* kRightArm = "LowManRightArm";
inline constexpr const char* kRightForeArm = "LowManRightForeArm";
inline constexpr const char* kRightHand = "LowManRightHand";
inline constexpr const char* kLeftUpLeg = "LowManLeftUpLeg";
inline constexpr const char* kLeftLeg = "LowManLeftLeg";
inline constexpr const char* kLeftFoot = "LowManLeftFoot";
inline constexpr const char* kRightUpLeg = "LowManRightUpLeg";
inline constexpr const char* kRightLeg = "LowManRightLeg";
inline constexpr const char* kRightFoot = "LowManRightFoot";
}  // namespace Bone

// Paths from the character's root.
inline constexpr const char* kRoot = "Male3";
inline constexpr const char* kHips = SubPath<kRoot, Bone::kHips>::value;
inline constexpr const char* kSpine = SubPath<kHips, Bone::kSpine>::value;
inline constexpr const char* kSpine1 = SubPath<kSpine, Bone::kSpine1>::value;
inline constexpr const char* kChest = SubPath<kSpine1, Bone::kSpine2>::value;
inline constexpr const char* kNeck = SubPath<kChest, Bone::kNeck>::value;
inline constexpr const char* kHead = SubPath<kNeck, Bone::kHead>::value;
inline constexpr const char* kLeftShoulder = SubPath<kChest, Bone::kLeftShoulder>::value;
inline constexpr const char* kLeftArm = SubPath<kLeftShoulder, Bone::kLeftArm>::value;
inline constexpr const char* kLeftForeArm = SubPath<kLeftArm, Bone::kLeftForeArm>::value;
inline constexpr const char* kLeftHand = SubPath<kLeftForeArm, Bone::kLeftHand>::value;
inline constexpr const char* kRightShoulder = SubPath<kChest, Bone::kRightShoulder>::value;
inline constexpr const char* kRightArm = SubPath<kRightShoulder, Bone::kRightArm>::value;
inline constexpr const char* kRightForeArm = SubPath<kRightArm, Bone::kRightForeArm>::value;
inline constexpr const char* kRightHand = SubPath<kRightForeArm, Bone::kRightHand>::value;
inline constexpr const char* kLeftUpLeg = SubPath<kHips, Bone::kLeftUpLeg>::value;
inline constexpr const char* kLeftLeg = SubPath<kLeftUpLeg, Bone::kLeftLeg>::value;
inline constexpr const char* kLeftFoot = SubPath<kLeftLeg, Bone::kLeftFoot>::value;
inline constexpr const char* kRightUpLeg = SubPath<kHips, Bone::kRightUpLeg>::value;
inline constexpr const char* kRightLeg = SubPath<kRightUpLeg, Bone::kRightLeg>::value;
inline constexpr const char* kRightFoot = SubPath<kRightLeg, Bone::kRightFoot>::value;
// The child of the root under which the pogo stick is bound.
inline constexpr const char* kJumperParent = "JumperParent";

}  // namespace Humanoid
