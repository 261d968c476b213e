// Vector and rotation vocabulary of the engine. Left-handed world: y up, x right, z into the
// screen. Euler angles are degrees, applied z first, then x, then y. Quaternions are (x, y, z, w).
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;  // stored (x, y, z, w) with GLM_FORCE_XYZW_ONLY
using Matrix4 = glm::mat4;

inline Quaternion Identity() { return Quaternion(1.f, 0.f, 0.f, 0.f); }  // glm ctor is (w, x, y, z)

// Whether two values hold the same bits: an exact test for "unchanged" (it tells 0 from -0 and
// finds a NaN equal to itself, where == does neither).
template <class V>
inline bool SameBits(const V& a, const V& b) {
  return std::memcmp(&a, &b, sizeof(V)) == 0;
}

namespace Vec3 {
inline constexpr Vector3 zero{0.f, 0.f, 0.f};
inline constexpr Vector3 one{1.f, 1.f, 1.f};
inline constexpr Vector3 up{0.f, 1.f, 0.f};
inline constexpr Vector3 down{0.f, -1.f, 0.f};
inline constexpr Vector3 right{1.f, 0.f, 0.f};
inline constexpr Vector3 left{-1.f, 0.f, 0.f};
inline constexpr Vector3 forward{0.f, 0.f, 1.f};
inline constexpr Vector3 back{0.f, 0.f, -1.f};
}  // namespace Vec3

struct Color {
  float r = 1.f, g = 1.f, b = 1.f, a = 1.f;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.f) : r(r_), g(g_), b(b_), a(a_) {}
  friend bool operator==(const Color&, const Color&) = default;
  static constexpr Color White() { return {1, 1, 1, 1}; }
  static constexpr Color Black() { return {0, 0, 0, 1}; }
  static constexpr Color Clear() { return {0, 0, 0, 0}; }
  // "#rrggbb" or "#rrggbbaa"; returns fallback on anything else.
  static Color FromHex(const char* hex, Color fallback = White());
};

inline Color Lerp(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

namespace Mathf {
inline constexpr float PI = 3.14159265358979323846f;
inline constexpr float Deg2Rad = PI / 180.f;
inline constexpr float Rad2Deg = 180.f / PI;
inline float Clamp(float v, float lo, float hi) { return std::clamp(v, lo, hi); }
inline float Clamp01(float v) { return std::clamp(v, 0.f, 1.f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
inline float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
inline float InverseLerp(float a, float b, float v) { return a == b ? 0.f : Clamp01((v - a) / (b - a)); }
inline float MoveTowards(float cur, float target, float maxDelta) {
  return std::fabs(target - cur) <= maxDelta ? target : cur + std::copysign(maxDelta, target - cur);
}
// Wraps an angle in degrees to (-180, 180].
float DeltaAngle(float from, float to);
float SmoothStep(float from, float to, float t);
}  // namespace Mathf

inline Vector3 Lerp(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * Mathf::Clamp01(t); }

// Rotation built from Euler degrees: about z, then x, then y.
Quaternion Euler(float x, float y, float z);
inline Quaternion Euler(const Vector3& e) { return Euler(e.x, e.y, e.z); }
// Euler degrees of a rotation, each in [0, 360).
Vector3 EulerAngles(const Quaternion& q);
Quaternion AngleAxis(float degrees, const Vector3& axis);
// The rotation that turns `from` onto `to`.
Quaternion FromToRotation(const Vector3& from, const Vector3& to);
// A rotation whose forward (+z) looks along `forward` with `up` as near as possible to its up.
Quaternion LookRotation(const Vector3& forward, const Vector3& up = Vec3::up);
// Normalised linear interpolation (the short way round), t clamped to [0, 1].
Quaternion Nlerp(const Quaternion& a, const Quaternion& b, float t);
// Spherical interpolation (the short way round), t clamped to [0, 1].
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);
// What Slerp(a, b, t) works out from the two rotations alone, made once for many t between the
// same two: At(t) gives Slerp(a, b, t) to the bit.
struct SlerpSpan {
  Quaternion a = Identity(), b = Identity();  // b taken the short way round from a
  float cosTheta = 1.f, sinTheta = 0.f, theta = 0.f;
  bool linear = true;  // too close for the sines: a normalised linear blend
  SlerpSpan() = default;
  SlerpSpan(const Quaternion& from, const Quaternion& to);
  Quaternion At(float t) const;
};
// The time into a loop of `length` seconds after `time` seconds of playing it (time >= 0, length
// > 0): std::fmod(time, length) to the bit, without its long division where it can.
double LoopTime(double time, double length);
// Angle in degrees between two rotations.
float Angle(const Quaternion& a, const Quaternion& b);
// The six planes of a view-projection's clip volume, facing in.
struct Frustum {
  Vector4 planes[6];
  Frustum() = default;
  explicit Frustum(const Matrix4& viewProjection);
  // True when the sphere lies wholly outside one of the planes.
  bool Outside(const Vector3& centre, float radius) const {
    for (const Vector4& p : planes)
      if (glm::dot(Vector3(p), centre) + p.w < -radius) return true;
    return false;
  }
};

}  // namespace engine
