#include "engine/Math.h"

#include <cstdio>
#include <cstring>

namespace engine {

Color Color::FromHex(const char* hex, Color fallback) {
  if (!hex || hex[0] != '#') return fallback;
  size_t n = std::strlen(hex + 1);
  if (n != 6 && n != 8) return fallback;
  unsigned v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < n / 2; ++i) {
    unsigned byte = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[1 + i * 2 + k];
      unsigned d;
      if (c >= '0' && c <= '9') d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else return fallback;
      byte = byte * 16 + d;
    }
    v[i] = byte;
  }
  return {v[0] / 255.f, v[1] / 255.f, v[2] / 255.f, v[3] / 255.f};
}

namespace Mathf {
float DeltaAngle(float from, float to) {
  float d = std::fmod(to - from, 360.f);
  if (d > 180.f) d -= 360.f;
  if (d <= -180.f) d += 360.f;
  return d;
}
float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  t = t * t * (3.f - 2.f * t);
  return from + (to - from) * t;
}
}  // namespace Mathf

Quaternion AngleAxis(float degrees, const Vector3& axis) {
  float len = glm::length(axis);
  if (len < 1e-9f) return Identity();
  return glm::angleAxis(degrees * Mathf::Deg2Rad, axis / len);
}

Quaternion Euler(float x, float y, float z) {
  // Applied z first, then x, then y: q = qy * qx * qz.
  return AngleAxis(y, Vec3::up) * AngleAxis(x, Vec3::right) * AngleAxis(z, Vec3::forward);
}

static float Wrap360(float a) {
  a = std::fmod(a, 360.f);
  if (a < 0.f) a += 360.f;
  if (a >= 360.f) a -= 360.f;
  return a;
}

Vector3 EulerAngles(const Quaternion& qIn) {
  Quaternion q = glm::normalize(qIn);
  // Rotation matrix of qy*qx*qz; read x from m[2][1] (row 1, column 2 in row-major terms).
  glm::mat3 m = glm::mat3_cast(q);
  // glm is column-major: m[col][row].
  float sx = -m[2][1];
  sx = std::clamp(sx, -1.f, 1.f);
  float x = std::asin(sx);
  float y, z;
  if (std::fabs(sx) < 0.99999f) {
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Gimbal lock: put everything into y.
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0.f;
  }
  return {Wrap360(x * Mathf::Rad2Deg), Wrap360(y * Mathf::Rad2Deg), Wrap360(z * Mathf::Rad2Deg)};
}

Quaternion FromToRotation(const Vector3& from, const Vector3& to) {
  Vector3 f = glm::normalize(from), t = glm::normalize(to);
  float d = glm::dot(f, t);
  if (d >= 1.f - 1e-6f) return Identity();
  if (d <= -1.f + 1e-6f) {
    Vector3 axis = glm::cross(Vec3::right, f);
    if (glm::length(axis) < 1e-4f) axis = glm::cross(Vec3::up, f);
    return glm::angleAxis(Mathf::PI, glm::normalize(axis));
  }
  return glm::rotation(f, t);
}

Quaternion LookRotation(const Vector3& forward, const Vector3& up) {
  float len = glm::length(forward);
  if (len < 1e-9f) return Identity();
  Vector3 f = forward / len;
  Vector3 r = glm::cross(up, f);
  if (glm::length(r) < 1e-6f) r = glm::cross(std::fabs(f.y) < 0.9f ? Vec3::up : Vec3::right, f);
  r = glm::normalize(r);
  Vector3 u = glm::cross(f, r);
  glm::mat3 m(r, u, f);  // columns: right, up, forward
  return glm::normalize(glm::quat_cast(m));
}


Quaternion Nlerp(const Quaternion& a, const Quaternion& bIn, float t) {
  t = Mathf::Clamp01(t);
  Quaternion b = glm::dot(a, bIn) < 0.f ? -bIn : bIn;
  Quaternion r(a.w + (b.w - a.w) * t, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
  return glm::normalize(r);
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) { return SlerpSpan(a, b).At(t); }

SlerpSpan::SlerpSpan(const Quaternion& from, const Quaternion& to) : a(from) {
  cosTheta = glm::dot(from, to);
  b = cosTheta < 0.f ? -to : to;
  cosTheta = std::fabs(cosTheta);
  linear = cosTheta > 1.f - std::numeric_limits<float>::epsilon();
  if (linear) return;
  theta = std::acos(cosTheta);
  sinTheta = std::sqrt(std::max(0.f, 1.f - cosTheta * cosTheta));
}

Quaternion SlerpSpan::At(float t) const {
  t = Mathf::Clamp01(t);
  if (linear) return glm::normalize(a + (b - a) * t);
  // sin((1 - t)θ)·a + sin(tθ)·b over sin θ; the division by sin θ is left to the normalisation,
  // and sin((1 - t)θ) = sin θ cos tθ - cos θ sin tθ comes from the one sine and cosine of tθ.
  float sinT, cosT;
  ::sincosf(t * theta, &sinT, &cosT);
  return glm::normalize(a * (sinTheta * cosT - cosTheta * sinT) + b * sinT);
}

double LoopTime(double time, double length) {
  // The remainder is time - k * length for the whole k of loops done, and fmod gives it exactly.
  // With length a float (24 bits) and k below 2^29, k * length is exact in a double; and when
  // k * length <= time < (k + 1) * length <= 2 * k * length, so is the difference (two numbers
  // within a factor of two of each other subtract exactly). The division guesses k, at most one
  // too many; the remainder's sign and its size against `length` put it right.
  if (!(time >= 0.0 && length > 0.0 && length < 0x1p100 && time < 0x1p29 * length && double(float(length)) == length))
    return std::fmod(time, length);
  double k = double(int64_t(time / length));
  double rest = time - k * length;
  if (rest < 0.0) {
    k -= 1.0;
    rest = time - k * length;
  } else if (rest >= length) {
    k += 1.0;
    rest = time - k * length;
  }
  return rest;
}

Frustum::Frustum(const Matrix4& m) {
  auto row = [&](int i) { return Vector4(m[0][i], m[1][i], m[2][i], m[3][i]); };
  const Vector4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  const Vector4 raw[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
  for (int i = 0; i < 6; ++i) {
    const float len = glm::length(Vector3(raw[i]));
    planes[i] = len > 0.f ? raw[i] / len : Vector4(0.f, 0.f, 0.f, 1.f);
  }
}

float Angle(const Quaternion& a, const Quaternion& b) {
  float d = std::fabs(glm::dot(glm::normalize(a), glm::normalize(b)));
  d = std::min(d, 1.f);
  return 2.f * std::acos(d) * Mathf::Rad2Deg;
}

}  // namespace engine
