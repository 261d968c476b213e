/*
 * Names a failure reason with string literals, so the returned view stays valid.
 */
#include "jumper/HitCollider.h"

std::string_view HitCollider::ToString(HitContext c) {
  switch (c) {
    case HitContext::None: return "None";
    case HitContext::Burn: return "Burn";
  }
  return "Unknown";
}
