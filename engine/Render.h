// What the renderer draws: procedural meshes, materials with named properties, mesh renderers,
// the directional light and the sky gradient. These are plain data and components; they work the
// same with or without a window (headless they are simply never drawn).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

enum class MeshKind : unsigned char { Box, Sphere, Capsule, Cylinder, Cone, Plane };

// A procedural mesh and its dimensions. Everything stands along y and is centred on the origin:
//  Box: size = edge lengths (x, y, z)      Sphere: radius = size.x
//  Capsule: radius = size.x, full height = size.y (at least 2 radii)
//  Cylinder, Cone: radius = size.x, height = size.y (the cone's tip points up)
//  Plane: width = size.x, depth = size.z, facing +y
struct MeshShape {
  MeshKind kind = MeshKind::Box;
  Vector3 size{1.f};

  static MeshShape Box(Vector3 size) { return {MeshKind::Box, size}; }
  static MeshShape Sphere(float radius) { return {MeshKind::Sphere, {radius, radius, radius}}; }
  static MeshShape Capsule(float radius, float height) { return {MeshKind::Capsule, {radius, height, radius}}; }
  static MeshShape Cylinder(float radius, float height) { return {MeshKind::Cylinder, {radius, height, radius}}; }
  static MeshShape Cone(float radius, float height) { return {MeshKind::Cone, {radius, height, radius}}; }
  static MeshShape Plane(float width, float depth) { return {MeshKind::Plane, {width, 1.f, depth}}; }
};

// A shader of the content's own, built on the lit shader: it names the material properties it
// reads and adds GLSL to three hooks. The renderer copies those properties from each object's
// material into the per-instance data, so objects with different values still draw together in
// one instanced call.
//
// Properties are packed in order into 16 floats: a colour takes a whole vec4 (starting on one), a
// float the next free component. In the hooks each property reads under its own name
// ("_Hair_Color" is a vec4, "_KG" a float). Also available: `PART` (a vec4 of per-part data that
// multi-part renderers give each part; zero otherwise), `ANCHOR` (vertex hooks only: the world
// position of the renderer's object) and `uTime` (seconds of game time).
//   shapeLocal: body of `vec3 ShapeLocal(vec3 p)`, the vertex in the mesh's own units;
//   shapeWorld: body of `vec3 ShapeWorld(vec3 wp)`, the vertex in world units;
//   surface:    body of `void Surface(inout vec4 albedo, inout vec3 emission)`, per pixel, before
//               lighting (albedo starts as the instance colour).
// An empty hook leaves its value as it is.
class CustomShader {
 public:
  struct Property {
    std::string name;
    bool isColor = false;
  };
  struct Hooks {
    std::string shapeLocal;
    std::string shapeWorld;
    std::string surface;
    // How far (world units) the two vertex hooks can move a vertex from where the mesh puts it:
    // the renderer leaves out what is off screen by bounds grown by this much. Negative when the
    // hooks can move vertices anywhere: such objects are always drawn.
    float vertexReach = -1.f;
  };
  static constexpr int kMaxFloats = 16;
  static constexpr int kMaxShaders = 15;

  // Logs an error and drops a property whose name is not a GLSL name or that does not fit.
  CustomShader(std::string name, std::vector<Property> properties, Hooks hooks);

  const std::string& name() const { return name_; }
  const std::vector<Property>& properties() const { return properties_; }
  const Hooks& hooks() const { return hooks_; }
  // How far the vertex hooks move a vertex: 0 without vertex hooks, negative when unbounded.
  float vertexReach() const {
    return hooks_.shapeLocal.empty() && hooks_.shapeWorld.empty() ? 0.f : hooks_.vertexReach;
  }
  // Where each property starts among the 16 floats.
  const std::vector<int>& offsets() const { return offsets_; }
  // 1..kMaxShaders, given in the order shaders are made; 0 when too many were made (the object
  // then draws with the lit shader).
  int id() const { return id_; }
  // GLSL #defines that name the properties, for the vertex (`iProp0`..) or fragment (`vProp0`..)
  // stage.
  std::string Defines(bool vertexStage) const;

 private:
  std::string name_;
  std::vector<Property> properties_;
  std::vector<int> offsets_;
  Hooks hooks_;
  int id_ = 0;
};

// A material: a shader choice, a surface type and named colour and float properties.
// Our shaders read "_BaseColor" (rgba), "_EmissionColor" (rgb), "_Alpha" (multiplies the base
// alpha) and "_Smoothness" (0..1, the highlight of the lit shader). With a `customShader` the
// properties it names reach its hooks too. Other properties are kept and read back as set.
class Material {
 public:
  enum class Shader : unsigned char { Lit, Unlit };
  enum class Surface : unsigned char { Opaque, Transparent };

  explicit Material(std::string name = "Material", Shader shader = Shader::Lit,
                    Color baseColor = Color::White());

  std::string name;
  Shader shader = Shader::Lit;
  Surface surface = Surface::Opaque;
  bool doubleSided = false;
  // Lit shading with the custom shader's hooks, when set.
  std::shared_ptr<const CustomShader> customShader;

  void SetColor(std::string_view property, Color c);
  // A missing property reads as `fallback`.
  Color GetColor(std::string_view property, Color fallback = Color::Clear()) const;
  void SetFloat(std::string_view property, float v);
  float GetFloat(std::string_view property, float fallback = 0.f) const;
  bool HasProperty(std::string_view property) const;
  // Where a float property is kept (added, at 0, when missing): a script that sets the same
  // property every frame looks the name up once and then sets it by place, as SetFloat would.
  int FloatSlot(std::string_view property);
  void SetFloatAt(int slot, float v);

  // "_BaseColor".
  Color color() const { return base_; }
  void SetColor(Color c) { SetColor("_BaseColor", c); }
  bool transparent() const { return surface == Surface::Transparent; }

  // What the shaders get, kept up to date by the setters.
  Color shaderBaseColor() const { return {base_.r, base_.g, base_.b, base_.a * alpha_}; }
  Color shaderEmission() const { return {emission_.r, emission_.g, emission_.b, smoothness_}; }
  // The custom shader's properties packed as it reads them (zeros without one).
  void PackCustom(float out[CustomShader::kMaxFloats]) const;

 private:
  std::vector<std::pair<std::string, Color>> colors_;
  std::vector<std::pair<std::string, float>> floats_;
  Color base_ = Color::White();
  Color emission_ = Color::Black();
  float alpha_ = 1.f;
  float smoothness_ = 0.2f;
  // The slots of the two floats the shaders also get through alpha_ and smoothness_.
  int alphaSlot_ = -1;
  int smoothnessSlot_ = -1;
};

// A float property that a script gives its own material every frame: its place in the material is
// looked up once (and again for another material), and a value that has not changed is not sent
// again (the material keeps what it was given, so nothing else may set that property).
class MaterialFloat {
 public:
  explicit MaterialFloat(const char* property) : property_(property) {}
  void Set(engine::Material* to, float value) {
    if (to != to_) {
      to_ = to;
      slot_ = to->FloatSlot(property_);
    } else if (SameBits(value, value_)) {
      return;
    }
    value_ = value;
    to->SetFloatAt(slot_, value);
  }

 private:
  const char* property_;
  const engine::Material* to_ = nullptr;
  int slot_ = -1;
  float value_ = 0.f;
};

// Where a renderer keeps its material: shared, or its own copy made on first change.
class MaterialSlot {
 public:
  Material* material();
  Material* sharedMaterial() const;
  void SetShared(std::shared_ptr<Material> m);
  void SetOwn(const Material& m);

 private:
  std::shared_ptr<Material> material_;
  bool ownInstance_ = false;
};

// Draws one procedural mesh with a material. `material()` gives this renderer its own copy of the
// material the first time it is asked (so changing it touches this object only);
// `sharedMaterial()` is the material as it is shared with others.
class MeshRenderer : public Component {
 public:
  MeshShape mesh;
  bool castShadows = true;
  bool receiveShadows = true;

  Material* material();
  Material* sharedMaterial() const;
  void SetSharedMaterial(std::shared_ptr<Material> m);
  // Gives the renderer its own material, a copy of `m`.
  void SetMaterial(const Material& m);

  void SetMesh(MeshShape s) { mesh = s; }

  ~MeshRenderer() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  MaterialSlot slot_;
};

// A body of rigid parts: each part is a procedural mesh that follows one bone (rigid skinning),
// and all parts share this renderer's one material, so a whole character is one material instance.
// A part whose bone is scaled to zero is not drawn. Every part is an instance of its mesh's batch:
// many bodies with the same material kind draw in one call per mesh.
class SkinnedMeshRenderer : public Component {
 public:
  struct Part {
    Handle<Transform> bone;
    int meshId = 0;
    Matrix4 offset{1.f};  // bone space, the mesh's unit scale included
    Color color = Color::White();  // multiplies the material's base colour
    Vector4 data{0.f};    // PART in a custom shader
  };
  bool castShadows = true;
  bool receiveShadows = true;
  // Capsules added from now on share one capsule mesh stretched to their length (their round ends
  // stretch with it), so a body of many capsules stays a handful of batches.
  bool stretchCapsules = false;

  void AddPart(Transform* bone, MeshShape mesh, Vector3 localPosition, Quaternion localRotation, Color color,
               Vector4 data = Vector4(0.f));
  const std::vector<Part>& parts() const { return parts_; }
  void ClearParts() { parts_.clear(); }

  Material* material() { return slot_.material(); }
  Material* sharedMaterial() const { return slot_.sharedMaterial(); }
  void SetSharedMaterial(std::shared_ptr<Material> m) { slot_.SetShared(std::move(m)); }
  void SetMaterial(const Material& m) { slot_.SetOwn(m); }

  ~SkinnedMeshRenderer() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  std::vector<Part> parts_;
  MaterialSlot slot_;
};

enum class LightShadows : unsigned char { None, Hard, Soft };

// The directional light. It shines along its transform's forward (+z) axis.
class Light : public Component {
 public:
  Color color = Color::White();
  float intensity = 1.f;
  LightShadows shadows = LightShadows::Hard;
  float shadowStrength = 0.8f;
  // How far (metres, along the light) a surface may lie behind the depth it sees in the shadow
  // map and still be lit; grows where the light grazes the surface.
  float shadowBias = 0.02f;
  // Shadows are cast within this many units of the camera's view centre.
  float shadowDistance = 30.f;

  Vector3 direction() const;

  ~Light() override;
  void OnEnable() override;
  void OnDisable() override;
};

// The background: a vertical gradient from `top` (top of the screen) to `bottom`. Its colours also
// light the scene softly from above and below (`ambientIntensity`).
class SkyGradient : public Component {
 public:
  Color top{0.45f, 0.70f, 0.95f, 1.f};
  Color bottom{0.95f, 0.90f, 0.80f, 1.f};
  float ambientIntensity = 0.45f;

  ~SkyGradient() override;
  void OnEnable() override;
  void OnDisable() override;
};

// --- geometry of the procedural meshes (used by the renderer and by tests) -----------------------
struct MeshData {
  std::vector<float> vertices;   // position xyz, normal xyz
  std::vector<uint32_t> indices; // triangles, counter-clockwise seen from outside in x-y-z terms
};

namespace Meshes {
// The unit mesh the renderer draws for a shape, and the scale that makes it the shape's size.
// Shapes that differ only by scale share one mesh (boxes of any size are one mesh); capsules
// share a mesh per height-to-width ratio (in steps of 0.05).
int MeshIdFor(const MeshShape& s, Vector3* scale);
const MeshData& Geometry(int meshId);
int MeshCount();
int Triangles(int meshId);
// The radius of the sphere round the unit mesh's origin that holds all of it.
float BoundingRadius(int meshId);

// Round meshes (spheres, capsules, cylinders, cones) come in detail levels of the same unit shape:
// 0 is the finest (24 slices around), 1 has 12 slices and 2 has 8, for things that are small on
// screen and for the shadow map. Boxes and planes have one level.
constexpr int kDetailLevels = 3;
struct MeshInfo {
  float radius = 0.f;     // of the sphere round the unit mesh's origin that holds all of it
  bool rounded = false;   // has coarser levels
  int level = 0;
  int coarser[kDetailLevels] = {};  // this shape at each level (never finer than this mesh)
};
// All of a mesh's levels are made together, once, when its shape is first asked for.
const MeshInfo& Info(int meshId);
// The version of a mesh at `level` (never finer than the mesh itself).
int Coarser(int meshId, int level);
int DetailLevel(int meshId);
bool HasDetailLevels(int meshId);
}  // namespace Meshes

}  // namespace engine
