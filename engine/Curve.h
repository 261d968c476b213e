// Values and colours over time: piecewise linear curves and colour gradients, used by particles,
// cameras and materials.
#pragma once

#include <vector>

#include "engine/Math.h"

namespace engine {

struct GradientKey {
  float time;  // 0..1 (of a particle's life, for example)
  Color color;
};
// Colours over 0..1, linear between keys (colours and alphas together).
struct Gradient {
  std::vector<GradientKey> keys;
  Color Evaluate(float t) const;
};

struct CurveKey {
  float time;
  float value;
};
// A piecewise linear curve; before the first key and after the last it holds their values.
struct Curve {
  std::vector<CurveKey> keys;
  float Evaluate(float t) const;
  static Curve Constant(float v) { return {{{0.f, v}, {1.f, v}}}; }
  static Curve Linear(float from, float to) { return {{{0.f, from}, {1.f, to}}}; }
};

}  // namespace engine
