/*
 * Holds material properties, the layout of custom shader properties, and the link between
 * renderers and their materials. A Material keeps named colours and floats in lists and mirrors
 * the built-in ones in plain members. A CustomShader gives each property an offset in a fixed
 * array of floats; Material::PackCustom writes values at those offsets and Defines generates the
 * GLSL names that read them back. MaterialSlot decides whether a renderer uses a shared material
 * or its own copy. Renderers, lights and sky gradients register with the Renderer when enabled and
 * unregister when disabled or destroyed.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "engine/Log.h"
#include "engine/Render.h"
#include "engine/Renderer.h"

namespace engine {

// Goes through the setters so that the lists, the mirrored members and the remembered float slots
// are all filled together.
Material::Material(std::string n, Shader s, Color baseColor) : name(std::move(n)), shader(s) {
  SetColor("_BaseColor", baseColor);
  SetColor("_EmissionColor", Color::Black());
  SetFloat("_Alpha", 1.f);
  SetFloat("_Smoothness", 0.2f);
}

void Material::SetColor(std::string_view property, Color c) {
  // The mirror is updated before the search, because the loop returns as soon as it finds an
  // existing entry.
  if (property == "_BaseColor") base_ = c;
  else if (property == "_EmissionColor") emission_ = c;
  for (auto& [k, v] : colors_)
    if (k == property) {
      v = c;
      return;
    }
  colors_.emplace_back(std::string(property), c);
}

Color Material::GetColor(std::string_view property, Color fallback) const {
  for (auto& [k, v] : colors_)
    if (k == property) return v;
  return fallback;
}

void Material::SetFloat(std::string_view property, float value) { SetFloatAt(FloatSlot(property), value); }

// Finds a float's index, adding the property with value 0 when it is new, so merely asking for a
// slot makes HasProperty true. Entries are only appended, so callers can keep the index and use
// SetFloatAt without searching by name.
int Material::FloatSlot(std::string_view property) {
  for (size_t i = 0; i < floats_.size(); ++i)
    if (floats_[i].first == property) return int(i);
  const int slot = int(floats_.size());
  floats_.emplace_back(std::string(property), 0.f);
  if (property == "_Alpha") alphaSlot_ = slot;
  else if (property == "_Smoothness") smoothnessSlot_ = slot;
  return slot;
}

void Material::SetFloatAt(int slot, float value) {
  // An index that does not belong to this material is ignored.
  if (slot < 0 || size_t(slot) >= floats_.size()) return;
  floats_[size_t(slot)].second = value;
  // Only the mirrored smoothness is clamped: setting 1.5 leaves GetFloat returning 1.5 while
  // smoothness_ is 1. Alpha is stored as given.
  if (slot == alphaSlot_) alpha_ = value;
  else if (slot == smoothnessSlot_) smoothness_ = std::clamp(value, 0.f, 1.f);
}

float Material::GetFloat(std::string_view property, float fallback) const {
  for (auto& [k, v] : floats_)
    if (k == property) return v;
  return fallback;
}

bool Material::HasProperty(std::string_view property) const {
  for (auto& kv : colors_)
    if (kv.first == property) return true;
  for (auto& kv : floats_)
    if (kv.first == property) return true;
  return false;
}

// Writes the custom properties in the order and at the offsets the shader's defines expect. `out`
// must have room for kMaxFloats; gaps and properties the material never set come out as zero.
void Material::PackCustom(float out[CustomShader::kMaxFloats]) const {
  std::fill(out, out + CustomShader::kMaxFloats, 0.f);
  if (!customShader) return;
  const auto& props = customShader->properties();
  const auto& offsets = customShader->offsets();
  for (size_t i = 0; i < props.size(); ++i) {
    float* at = out + offsets[i];
    if (props[i].isColor) {
      Color c = GetColor(props[i].name, Color::Clear());
      at[0] = c.r;
      at[1] = c.g;
      at[2] = c.b;
      at[3] = c.a;
    } else {
      at[0] = GetFloat(props[i].name, 0.f);
    }
  }
}

namespace {
bool IsGlslName(const std::string& n) {
  // GLSL reserves names containing a double underscore or starting with gl_. So "_Tint" passes,
  // while "gl_Tint", "my__tint" and "2x" do not.
  if (n.empty() || n.find("__") != std::string::npos || n.rfind("gl_", 0) == 0) return false;
  // The cast matters: passing a negative char to isalpha is undefined.
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  return std::all_of(n.begin(), n.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; });
}
// Only counts up, so an id is not given out twice and can index the renderer's program arrays.
int g_customShaders = 0;
}  // namespace

// Lays the properties out in declaration order. Colours start at a multiple of 4 to fill one vec4;
// floats take the next free place. A float, a colour and a float get offsets 0, 4 and 8, and
// places 1 to 3 stay unused. A rejected property takes no space, so a later, smaller one may still
// fit.
CustomShader::CustomShader(std::string name, std::vector<Property> properties, Hooks hooks)
    : name_(std::move(name)), hooks_(std::move(hooks)) {
  int next = 0;
  for (auto& p : properties) {
    if (!IsGlslName(p.name)) {
      Log::Error("Shader {}: the property '{}' is not a name a shader can read; it is left out", name_, p.name);
      continue;
    }
    int at = p.isColor ? (next + 3) / 4 * 4 : next;
    int size = p.isColor ? 4 : 1;
    if (at + size > kMaxFloats) {
      Log::Error("Shader {}: the property '{}' does not fit in the {} per-object floats; it is left out", name_,
                 p.name, kMaxFloats);
      continue;
    }
    // Offsets are pushed in step with properties, so the same index is valid in both lists.
    properties_.push_back(std::move(p));
    offsets_.push_back(at);
    next = at + size;
  }
  if (g_customShaders < kMaxShaders) {
    id_ = ++g_customShaders;
  } else {
    Log::Error("Shader {}: more than {} custom shaders; it draws as the lit shader", name_, kMaxShaders);
  }
}

// Maps each property name to its place in the vec4 inputs. In the vertex stage a float at offset 5
// becomes iProp1.y and a colour at offset 4 the whole of iProp1; the fragment stage uses vProp
// instead.
std::string CustomShader::Defines(bool vertexStage) const {
  static const char* const kComp = "xyzw";
  const char* prefix = vertexStage ? "iProp" : "vProp";
  std::string out;
  for (size_t i = 0; i < properties_.size(); ++i) {
    int at = offsets_[i];
    out += "#define " + properties_[i].name + " " + prefix + std::to_string(at / 4);
    if (!properties_[i].isColor) {
      out += '.';
      out += kComp[at % 4];
    }
    out += '\n';
  }
  return out;
}

namespace {
// Made on first use and shared by every slot without a material, so a change to it shows on all of
// them.
const std::shared_ptr<Material>& DefaultMaterial() {
  static auto m = std::make_shared<Material>("Default");
  return m;
}
}  // namespace

// Gives the slot a copy of its own on the first call, so edits through the result do not reach
// other users of the shared material. Use sharedMaterial() for reading, since it makes no copy.
Material* MaterialSlot::material() {
  if (!ownInstance_) {
    const Material& from = material_ ? *material_ : *DefaultMaterial();
    material_ = std::make_shared<Material>(from);
    material_->name = from.name + " (Instance)";
    ownInstance_ = true;
  }
  return material_.get();
}

Material* MaterialSlot::sharedMaterial() const { return material_ ? material_.get() : DefaultMaterial().get(); }

void MaterialSlot::SetShared(std::shared_ptr<Material> m) {
  material_ = std::move(m);
  // The next call to material() copies again, so the newly shared material is not edited by
  // accident.
  ownInstance_ = false;
}

// Copies at once and marks the copy as owned, so material() does not make a second one.
void MaterialSlot::SetOwn(const Material& m) {
  material_ = std::make_shared<Material>(m);
  ownInstance_ = true;
}

Material* MeshRenderer::material() { return slot_.material(); }
Material* MeshRenderer::sharedMaterial() const { return slot_.sharedMaterial(); }
void MeshRenderer::SetSharedMaterial(std::shared_ptr<Material> m) { slot_.SetShared(std::move(m)); }
void MeshRenderer::SetMaterial(const Material& m) { slot_.SetOwn(m); }

void SkinnedMeshRenderer::AddPart(Transform* bone, MeshShape mesh, Vector3 localPosition, Quaternion localRotation,
                                  Color color, Vector4 data) {
  Part p;
  p.bone = bone;
  Vector3 scale;
  // Lets capsules of any proportions use one shared shape, stretched along y. A capsule of radius
  // 0.1 and height 0.5 asks for height 0.3 and multiplies scale.y by 0.5 / 0.3, about 1.67. The
  // round ends stretch along with it.
  if (stretchCapsules && mesh.kind == MeshKind::Capsule) {
    constexpr float kRatio = 3.f;  // height over radius of the shared capsule
    const float r = mesh.size.x;
    p.meshId = Meshes::MeshIdFor(MeshShape::Capsule(r, r * kRatio), &scale);
    scale.y *= mesh.size.y / (r * kRatio);
  } else {
    p.meshId = Meshes::MeshIdFor(mesh, &scale);
  }
  // Applied right to left: the mesh is scaled, then rotated, then moved within the bone's space.
  p.offset = glm::translate(Matrix4(1.f), localPosition) * glm::mat4_cast(localRotation) *
             glm::scale(Matrix4(1.f), scale);
  p.color = color;
  p.data = data;
  parts_.push_back(p);
}

// Unregisters here as well as in OnDisable, so the Renderer is told even when the component is
// destroyed while still enabled.
SkinnedMeshRenderer::~SkinnedMeshRenderer() { Renderer::Unregister(this); }
void SkinnedMeshRenderer::OnEnable() { Renderer::Register(this); }
void SkinnedMeshRenderer::OnDisable() { Renderer::Unregister(this); }

MeshRenderer::~MeshRenderer() { Renderer::Unregister(this); }
void MeshRenderer::OnEnable() { Renderer::Register(this); }
void MeshRenderer::OnDisable() { Renderer::Unregister(this); }

// A light shines along its transform's forward axis, so turning the object turns the light.
Vector3 Light::direction() const { return transform()->forward(); }
Light::~Light() { Renderer::Unregister(this); }
void Light::OnEnable() { Renderer::Register(this); }
void Light::OnDisable() { Renderer::Unregister(this); }

SkyGradient::~SkyGradient() { Renderer::Unregister(this); }
void SkyGradient::OnEnable() { Renderer::Register(this); }
void SkyGradient::OnDisable() { Renderer::Unregister(this); }

}  // namespace engine
