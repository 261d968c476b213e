#include <algorithm>

#include "engine/Log.h"
#include "engine/Render.h"
#include "engine/Renderer.h"

namespace engine {

Material::Material(std::string n, Shader s, Color baseColor) : name(std::move(n)), shader(s) {
  SetColor("_BaseColor", baseColor);
  SetColor("_EmissionColor", Color::Black());
  SetFloat("_Alpha", 1.f);
  SetFloat("_Smoothness", 0.2f);
}

void Material::SetColor(std::string_view property, Color c) {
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

void Material::SetFloat(std::string_view property, float value) {
  if (property == "_Alpha") alpha_ = value;
  else if (property == "_Smoothness") smoothness_ = std::clamp(value, 0.f, 1.f);
  for (auto& [k, v] : floats_)
    if (k == property) {
      v = value;
      return;
    }
  floats_.emplace_back(std::string(property), value);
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

namespace {
const std::shared_ptr<Material>& DefaultMaterial() {
  static auto m = std::make_shared<Material>("Default");
  return m;
}
}  // namespace

Material* MeshRenderer::material() {
  if (!ownInstance_) {
    const Material& from = material_ ? *material_ : *DefaultMaterial();
    material_ = std::make_shared<Material>(from);
    material_->name = from.name + " (Instance)";
    ownInstance_ = true;
  }
  return material_.get();
}

Material* MeshRenderer::sharedMaterial() const { return material_ ? material_.get() : DefaultMaterial().get(); }

void MeshRenderer::SetSharedMaterial(std::shared_ptr<Material> m) {
  material_ = std::move(m);
  ownInstance_ = false;
}

void MeshRenderer::SetMaterial(const Material& m) {
  material_ = std::make_shared<Material>(m);
  ownInstance_ = true;
}

MeshRenderer::~MeshRenderer() { Renderer::Unregister(this); }
void MeshRenderer::OnEnable() { Renderer::Register(this); }
void MeshRenderer::OnDisable() { Renderer::Unregister(this); }

Vector3 Light::direction() const { return transform()->forward(); }
Light::~Light() { Renderer::Unregister(this); }
void Light::OnEnable() { Renderer::Register(this); }
void Light::OnDisable() { Renderer::Unregister(this); }

SkyGradient::~SkyGradient() { Renderer::Unregister(this); }
void SkyGradient::OnEnable() { Renderer::Register(this); }
void SkyGradient::OnDisable() { Renderer::Unregister(this); }

}  // namespace engine
