/*
 * Both evaluators scan linearly for the first key at or after t, so keys must be in ascending time
 * order.
 */
#include "engine/Curve.h"

namespace engine {

Color Gradient::Evaluate(float t) const {
  if (keys.empty()) return Color::White();
  if (t <= keys.front().time) return keys.front().color;
  // Of two keys sharing a time, t exactly there gives the earlier one's colour.
  for (size_t i = 1; i < keys.size(); ++i)
    if (t <= keys[i].time) {
      float span = keys[i].time - keys[i - 1].time;
      return Lerp(keys[i - 1].color, keys[i].color, span > 0.f ? (t - keys[i - 1].time) / span : 1.f);
    }
  return keys.back().color;
}

float Curve::Evaluate(float t) const {
  if (keys.empty()) return 1.f;
  if (t <= keys.front().time) return keys.front().value;
  for (size_t i = 1; i < keys.size(); ++i)
    if (t <= keys[i].time) {
      float span = keys[i].time - keys[i - 1].time;
      // Keys (0, 10) and (2, 20) at t = 0.5 give u = 0.25, hence 12.5.
      float u = span > 0.f ? (t - keys[i - 1].time) / span : 1.f;
      return keys[i - 1].value + (keys[i].value - keys[i - 1].value) * u;
    }
  return keys.back().value;
}

}  // namespace engine
