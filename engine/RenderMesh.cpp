// The procedural meshes, made once and shared: unit shapes scaled per instance, so that every box
// (or sphere, cylinder...) in the scene is the same mesh and draws in one instanced call.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "engine/Render.h"

namespace engine {
namespace {

// Slices around and stacks from pole to pole of the round meshes, finest first. The coarser levels
// stand in where the finer one's extra triangles cannot be seen: small on screen, or in the
// shadow map.
struct Tessellation {
  int slices, stacks;
};
constexpr Tessellation kLevels[Meshes::kDetailLevels] = {{24, 12}, {12, 6}, {8, 4}};

struct Builder {
  MeshData d;
  uint32_t Vertex(Vector3 p, Vector3 n) {
    n = glm::normalize(n);
    d.vertices.insert(d.vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
    return uint32_t(d.vertices.size() / 6 - 1);
  }
  Vector3 P(uint32_t i) const { return {d.vertices[i * 6], d.vertices[i * 6 + 1], d.vertices[i * 6 + 2]}; }
  Vector3 N(uint32_t i) const { return {d.vertices[i * 6 + 3], d.vertices[i * 6 + 4], d.vertices[i * 6 + 5]}; }
  // Adds a triangle wound counter-clockwise around the outward normal of its corners.
  void Tri(uint32_t a, uint32_t b, uint32_t c) {
    Vector3 cr = glm::cross(P(b) - P(a), P(c) - P(a));
    if (glm::dot(cr, cr) < 1e-14f) return;  // degenerate (the poles)
    if (glm::dot(cr, N(a) + N(b) + N(c)) < 0.f) std::swap(b, c);
    d.indices.insert(d.indices.end(), {a, b, c});
  }
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
    Tri(a, b, c);
    Tri(a, c, e);
  }
};

MeshData MakeBox() {
  Builder b;
  const Vector3 axes[3] = {Vec3::right, Vec3::up, Vec3::forward};
  for (int a = 0; a < 3; ++a)
    for (float s : {1.f, -1.f}) {
      Vector3 n = axes[a] * s;
      Vector3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
      Vector3 c = n * 0.5f;
      uint32_t i0 = b.Vertex(c + (-u - v) * 0.5f, n), i1 = b.Vertex(c + (u - v) * 0.5f, n);
      uint32_t i2 = b.Vertex(c + (u + v) * 0.5f, n), i3 = b.Vertex(c + (-u + v) * 0.5f, n);
      b.Quad(i0, i1, i2, i3);
    }
  return std::move(b.d);
}

// Rings of a sphere of radius 0.5; with `halfCylinder` > 0 the two halves move apart into a capsule.
MeshData MakeRounded(float halfCylinder, Tessellation t) {
  const int kSlices = t.slices, kStacks = t.stacks;
  Builder b;
  std::vector<std::vector<uint32_t>> rings;
  for (int i = 0; i <= kStacks; ++i) {
    float theta = Mathf::PI * float(i) / kStacks;
    int copies = (halfCylinder > 0.f && i == kStacks / 2) ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
      float shift = (i < kStacks / 2 || (i == kStacks / 2 && k == 0)) ? halfCylinder : -halfCylinder;
      std::vector<uint32_t> ring;
      for (int j = 0; j <= kSlices; ++j) {
        float phi = 2.f * Mathf::PI * float(j) / kSlices;
        Vector3 n{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
        ring.push_back(b.Vertex(n * 0.5f + Vector3(0.f, shift, 0.f), n));
      }
      rings.push_back(std::move(ring));
    }
  }
  for (size_t r = 0; r + 1 < rings.size(); ++r)
    for (int j = 0; j < kSlices; ++j)
      b.Quad(rings[r][j], rings[r + 1][j], rings[r + 1][j + 1], rings[r][j + 1]);
  return std::move(b.d);
}

MeshData MakeCylinder(bool cone, Tessellation t) {
  const int kSlices = t.slices;
  Builder b;
  for (int j = 0; j < kSlices; ++j) {
    float p0 = 2.f * Mathf::PI * float(j) / kSlices, p1 = 2.f * Mathf::PI * float(j + 1) / kSlices;
    Vector3 d0{std::cos(p0), 0.f, std::sin(p0)}, d1{std::cos(p1), 0.f, std::sin(p1)};
    if (cone) {
      // radius 0.5 over height 1: the side leans by atan(0.5)
      Vector3 n0 = d0 + Vector3(0.f, 0.5f, 0.f), n1 = d1 + Vector3(0.f, 0.5f, 0.f);
      uint32_t a = b.Vertex(d0 * 0.5f - Vector3(0, 0.5f, 0), n0), c = b.Vertex(d1 * 0.5f - Vector3(0, 0.5f, 0), n1);
      uint32_t tip = b.Vertex({0.f, 0.5f, 0.f}, n0 + n1);
      b.Tri(a, c, tip);
    } else {
      uint32_t a = b.Vertex(d0 * 0.5f - Vector3(0, 0.5f, 0), d0), c = b.Vertex(d1 * 0.5f - Vector3(0, 0.5f, 0), d1);
      uint32_t e = b.Vertex(d1 * 0.5f + Vector3(0, 0.5f, 0), d1), f = b.Vertex(d0 * 0.5f + Vector3(0, 0.5f, 0), d0);
      b.Quad(a, c, e, f);
    }
  }
  for (float y : cone ? std::vector<float>{-0.5f} : std::vector<float>{-0.5f, 0.5f}) {
    Vector3 n{0.f, y > 0 ? 1.f : -1.f, 0.f};
    uint32_t centre = b.Vertex({0.f, y, 0.f}, n);
    std::vector<uint32_t> rim;
    for (int j = 0; j <= kSlices; ++j) {
      float p = 2.f * Mathf::PI * float(j) / kSlices;
      rim.push_back(b.Vertex({0.5f * std::cos(p), y, 0.5f * std::sin(p)}, n));
    }
    for (int j = 0; j < kSlices; ++j) b.Tri(centre, rim[j], rim[j + 1]);
  }
  return std::move(b.d);
}

MeshData MakePlane() {
  Builder b;
  Vector3 n = Vec3::up;
  uint32_t a = b.Vertex({-0.5f, 0, -0.5f}, n), c = b.Vertex({0.5f, 0, -0.5f}, n);
  uint32_t e = b.Vertex({0.5f, 0, 0.5f}, n), f = b.Vertex({-0.5f, 0, 0.5f}, n);
  b.Quad(a, c, e, f);
  return std::move(b.d);
}

enum FixedMesh { kBox = 0, kSphere = 1, kCylinder = 1 + Meshes::kDetailLevels, kCone = 1 + 2 * Meshes::kDetailLevels,
                 kPlane = 1 + 3 * Meshes::kDetailLevels };

// Every mesh with its coarser versions, all made when its finest one is first asked for.
struct Entry {
  std::unique_ptr<MeshData> data;
  Meshes::MeshInfo info;
};

struct Library {
  std::vector<Entry> meshes;
  std::map<int, int> capsules;  // ratio in 1/20ths -> mesh id
  Library() {
    Add(MeshKind::Box, 0.f);
    Add(MeshKind::Sphere, 0.f);
    Add(MeshKind::Cylinder, 0.f);
    Add(MeshKind::Cone, 0.f);
    Add(MeshKind::Plane, 0.f);
  }
  static float Radius(const MeshData& d) {
    float r2 = 0.f;
    for (size_t i = 0; i + 5 < d.vertices.size(); i += 6)
      r2 = std::max(r2, d.vertices[i] * d.vertices[i] + d.vertices[i + 1] * d.vertices[i + 1] +
                            d.vertices[i + 2] * d.vertices[i + 2]);
    return std::sqrt(r2);
  }
  static MeshData Make(MeshKind kind, float halfCylinder, Tessellation t) {
    switch (kind) {
      case MeshKind::Box: return MakeBox();
      case MeshKind::Sphere: return MakeRounded(0.f, t);
      case MeshKind::Capsule: return MakeRounded(halfCylinder, t);
      case MeshKind::Cylinder: return MakeCylinder(false, t);
      case MeshKind::Cone: return MakeCylinder(true, t);
      case MeshKind::Plane: return MakePlane();
    }
    return MakeBox();
  }
  // The finest mesh of a shape and its coarser levels (flat meshes have nothing to spare: one
  // mesh stands for every level); returns the finest one's id.
  int Add(MeshKind kind, float halfCylinder) {
    const bool rounded = kind != MeshKind::Box && kind != MeshKind::Plane;
    const int base = int(meshes.size());
    const int levels = rounded ? Meshes::kDetailLevels : 1;
    for (int level = 0; level < levels; ++level) {
      Entry e;
      e.data = std::make_unique<MeshData>(Make(kind, halfCylinder, kLevels[level]));
      e.info.radius = level == 0 ? Radius(*e.data) : meshes[size_t(base)].info.radius;
      e.info.rounded = rounded;
      e.info.level = level;
      meshes.push_back(std::move(e));
    }
    for (int level = 0; level < levels; ++level)
      for (int k = 0; k < Meshes::kDetailLevels; ++k)
        meshes[size_t(base + level)].info.coarser[k] = rounded ? base + std::max(k, level) : base;
    return base;
  }
};

Library& Lib() {
  static Library lib;
  return lib;
}

}  // namespace

namespace Meshes {

int MeshIdFor(const MeshShape& s, Vector3* scale) {
  Library& lib = Lib();
  Vector3 sc{1.f};
  int id = kBox;
  switch (s.kind) {
    case MeshKind::Box: sc = s.size; id = kBox; break;
    case MeshKind::Sphere: sc = Vector3(2.f * s.size.x); id = kSphere; break;
    case MeshKind::Cylinder: sc = {2.f * s.size.x, s.size.y, 2.f * s.size.x}; id = kCylinder; break;
    case MeshKind::Cone: sc = {2.f * s.size.x, s.size.y, 2.f * s.size.x}; id = kCone; break;
    case MeshKind::Plane: sc = {s.size.x, 1.f, s.size.z}; id = kPlane; break;
    case MeshKind::Capsule: {
      float diameter = std::max(2.f * s.size.x, 1e-4f);
      float ratio = std::max(s.size.y / diameter, 1.f);  // full height in diameters
      int key = int(std::lround(ratio * 20.f));
      auto it = lib.capsules.find(key);
      if (it == lib.capsules.end()) {
        float halfCylinder = std::max((float(key) / 20.f - 1.f) * 0.5f, 0.f);
        it = lib.capsules.emplace(key, lib.Add(MeshKind::Capsule, halfCylinder)).first;
      }
      sc = Vector3(diameter);
      id = it->second;
      break;
    }
  }
  if (scale) *scale = sc;
  return id;
}

const MeshInfo& Info(int meshId) { return Lib().meshes.at(size_t(meshId)).info; }
int Coarser(int meshId, int level) {
  return Info(meshId).coarser[std::clamp(level, 0, kDetailLevels - 1)];
}
int DetailLevel(int meshId) { return Info(meshId).level; }
bool HasDetailLevels(int meshId) { return Info(meshId).rounded; }
float BoundingRadius(int meshId) { return Info(meshId).radius; }
int Triangles(int meshId) { return int(Lib().meshes.at(size_t(meshId)).data->indices.size() / 3); }

const MeshData& Geometry(int meshId) { return *Lib().meshes.at(size_t(meshId)).data; }
int MeshCount() { return int(Lib().meshes.size()); }

}  // namespace Meshes
}  // namespace engine
