/*
 * Runs the scenery's ambient effects: sound, swaying, drifting, glare and heat glow. The
 * components do not call one another; they share two lookup helpers, for an object's material and
 * for the main camera's transform. Mostly, Start caches materials and draws random variation, and
 * Update turns time or a position into a value for a material, transform or particle system. Wind
 * refreshes from a real-time routine instead, and CrowdVoice acts when Cheer is called.
 */
#include "scenery/Ambient.h"

#include <algorithm>
#include <cmath>

#include "engine/Camera.h"
#include "engine/Math.h"
#include "engine/Operations.h"
#include "engine/Random.h"
#include "engine/Time.h"

using namespace engine;

namespace {
// A MeshRenderer wins over a skinned one. The result is null when there is neither, so callers
// test it before use.
Material* OwnMaterialOf(GameObject* go) {
  if (!go) return nullptr;
  if (auto* r = go->GetComponent<MeshRenderer>()) return r->material();
  if (auto* s = go->GetComponent<SkinnedMeshRenderer>()) return s->material();
  return nullptr;
}

Transform* MainCameraTransform() {
  Camera* cam = Camera::main();
  return cam ? cam->transform() : nullptr;
}
}  // namespace

// --- Wind ----------------------------------------------------------------------------------------

void Wind::Start() {
  volumeWind = 0.f;
  if (wind) wind->volume = 0.f;
  StartCoroutine(UpdateLoop());
}

void Wind::Refresh() {
  const Vector3 v = rb ? rb->velocity() : Vector3(0.f);
  const float speed2 = glm::dot(v, v);
  // Volume grows with the square of the speed and pitch linearly: at speed 10 with audioClipVolume
  // 100, the volume is 100 / 200 = 0.5. Without a body the speed counts as zero.
  volumeWind = speed2 / (2.f * audioClipVolume);
  pitch = std::sqrt(speed2) / audioClipSpeed;
  if (wind) {
    // The clamp comes before the multiplier, so multiplierVolume scales the 0.8 ceiling too.
    wind->volume = std::clamp(volumeWind, 0.f, 0.8f) * multiplierVolume;
    wind->pitch = std::clamp(pitch, 0.8f, 1.5f);
  }
}

Routine Wind::UpdateLoop() {
  while (true) {
    Refresh();
    co_await WaitForSecondsRealtime{0.1f};
  }
}

// --- Ferris wheel --------------------------------------------------------------------------------

void FairFerrisWheel::Update() { transform()->Rotate({rotationsPerMinute * 6.f * Time::deltaTime(), 0.f, 0.f}); }

// --- Palm ----------------------------------------------------------------------------------------

float Palm::TranslucencyAt(float x) { return 1.f - Mathf::Clamp01((x - 11.f) / -17.f); }

void Palm::Start() {
  // The first renderer below the palm (its leaves and trunk share it).
  if (auto* s = GetComponentInChildren<SkinnedMeshRenderer>()) palmMaterial = s->material();
  else if (auto* r = GetComponentInChildren<MeshRenderer>()) palmMaterial = r->material();
  palmAnimator = GetComponent<Animator>();
  if (palmAnimator) palmAnimator->speed = Random::Range(0.9f, 1.2f);
  cameraTransform = MainCameraTransform();
}

void Palm::Update() {
  // Looked up again each frame while there is no camera; until one exists the material keeps its
  // last value.
  if (!cameraTransform) cameraTransform = MainCameraTransform();
  if (!cameraTransform) return;
  // 1 from x = 11 upwards, 0 from x = -6 downwards, linear between: x = 2.5 gives 0.5.
  translucency = TranslucencyAt(cameraTransform->position().x);
  if (palmMaterial) intensity_.Set(palmMaterial, translucency);
}

// --- Seagull -------------------------------------------------------------------------------------

void Seagull::Start() {
  seaGullMat = OwnMaterialOf(gameObject());
  initialOffset = Random::Range(0.f, 4.f);
  if (seaGullMat) seaGullMat->SetFloat("_offset", initialOffset);
}

// --- Sun glare -----------------------------------------------------------------------------------

float SunReflection::TargetAt(float x) { return 1.f - Mathf::Clamp01((x - 10.f) / -20.f); }

void SunReflection::Start() {
  sunMat = OwnMaterialOf(sunReflection.get());
  cameraTransform = MainCameraTransform();
}

void SunReflection::Update() {
  if (!cameraTransform) cameraTransform = MainCameraTransform();
  if (!cameraTransform) return;
  // 1 from x = 10 upwards, 0 from x = -10 downwards; x = 0 gives 0.5.
  target = TargetAt(cameraTransform->position().x);
  if (sunMat) target_.Set(sunMat, target);
}

// --- Wave ----------------------------------------------------------------------------------------

void Wave::Start() {
  mat = OwnMaterialOf(gameObject());
  // Used as a rate on time, not as a shift: the 5-unit cycle lasts between about 4.2 s (1.2) and
  // 6.25 s (0.8).
  offset = Random::Range(0.8f, 1.2f);
}

void Wave::Update() {
  if (time < 5.f) time += Time::deltaTime() * offset;
  else time = 0.f;
  height = animationCurve.Evaluate(time);
  if (mat) {
    waveHeight_.Set(mat, height);
    translation_.Set(mat, time * 5.f);
  }
}

// --- Balloon -------------------------------------------------------------------------------------

void Ballon::Start() {
  speed = Random::Range(0.5f, 2.f);
  t = 0.f;
}

void Ballon::Update() {
  // t runs at half speed, so a cycle lasts about 4 s. The curve is read at speed * t, up to about
  // 3 for a speed of 1.5. Speed is redrawn only as t returns to 0; a change midway would make the
  // scale jump.
  if (t < 2.f) {
    t += Time::deltaTime() * 0.5f;
  } else {
    t = 0.f;
    speed = Random::Range(0.5f, 2.f);
  }
  const float s = anim.Evaluate(speed * t);
  transform()->SetLocalScale({s, s, s});
}

// --- Crowd voice ---------------------------------------------------------------------------------

BOUNDLE_OPERATION(CrowdVoice, Cheer);

void CrowdVoice::Cheer() {
  const float now = Time::time();
  // Early calls are dropped, not queued, and leave lastCheer_ alone, so frequent calls cannot hold
  // off the next cheer. After one at 10 s with minInterval 2, a call at 11 s is ignored and one at
  // 12 s plays.
  if (now - lastCheer_ < minInterval) return;
  lastCheer_ = now;
  ++cheers;
  if (voice) voice->Play();
}

// --- Cruise --------------------------------------------------------------------------------------

void Cruise::Set(Vector3 a, Vector3 b, float unitsPerSecond) {
  from = a;
  to = b;
  speed = unitsPerSecond;
  const Vector3 p = transform()->position();
  const float len = glm::length(b - a);
  // Projects the present position onto the route, so the cruise starts from the nearest point on
  // it. From (0,0,0) to (10,0,0), an object at (3,2,0) gets 30 / 100 = 0.3. A route without length
  // gets 0 instead of a division by zero.
  along_ = len > 0.f ? Mathf::Clamp01(glm::dot(p - a, b - a) / (len * len)) : 0.f;
}

void Cruise::Update() {
  const float len = glm::length(to - from);
  if (len <= 0.f) return;
  // along_ covers the round trip: 0 to 1 is the way out, 1 to 2 the way back. At 1.25 the object
  // is 0.75 of the way along and turned by 180 degrees. Dividing by len keeps the speed in units
  // per second whatever the route's length.
  along_ = std::fmod(along_ + Time::deltaTime() * speed / len, 2.f);
  const bool back = along_ > 1.f;
  const float f = back ? 2.f - along_ : along_;
  transform()->SetPosition(from + (to - from) * f);
  transform()->SetEulerAngles({0.f, back ? 180.f : 0.f, 0.f});
}

// --- HeatWarning ---------------------------------------------------------------------------------

float HeatWarning::HeatAt(float distanceFromEdge, float warn) {
  // Without a warning zone the heat is a plain switch at the edge. Otherwise it ramps: warn 4 at
  // distance 1 gives 0.75, and negative distances, over the hazard, stay at 1.
  if (warn <= 0.f) return distanceFromEdge <= 0.f ? 1.f : 0.f;
  return 1.f - Mathf::Clamp01(distanceFromEdge / warn);
}

void HeatWarning::Start() {
  if (ParticleSystem* ps = flames.get()) {
    // Show scales from these stored values, so repeated calls do not compound. They must be read
    // before the first Show.
    baseRate_ = ps->emission.rateOverTime;
    baseSize_ = ps->main.startSize;
    ps->main.maxParticles *= 3;  // room for the flare, taken once
  }
  if (!jumper)
    if (GameObject* go = GameObject::FindWithTag("Player")) jumper = go->transform();
  Show(0.f);
}

void HeatWarning::Update() {
  if (!jumper)
    if (GameObject* go = GameObject::FindWithTag("Player")) jumper = go->transform();
  const Transform* j = jumper.get();
  // Measured along x only, from the hazard's edge: jumper at 7, hazard at 2 and half-width 3 give
  // 2. With no jumper the huge distance means no heat.
  const float d = j ? std::abs(j->position().x - transform()->position().x) - hazardHalfWidth : 1e9f;
  heat = HeatAt(d, warnDistance);
  // The hot ground shimmers a little while it glows.
  Show(heat > 0.f ? heat * (0.85f + 0.15f * std::sin(Time::time() * 7.f)) : 0.f);
}

void HeatWarning::Show(float h) {
  // An unchanged value skips all the material and particle writes, as on every frame spent out of
  // range.
  if (SameBits(h, shown_)) return;
  shown_ = h;
  // The ground nearest the hazard glows most; the far end of the strip still shows.
  const size_t n = glow.size();
  for (size_t i = 0; i < n; ++i) {
    MeshRenderer* r = glow[i].get();
    if (!r) continue;
    // glow must be ordered nearest first: three renderers get weights 1, 0.7 and 0.4. A single one
    // takes 1, which avoids dividing by n - 1 = 0.
    const float weight = n > 1 ? 1.f - 0.6f * float(i) / float(n - 1) : 1.f;
    const float k = h * weight;
    Material* m = r->material();
    m->SetColor(Color(glowColor.r, glowColor.g, glowColor.b, std::min(1.f, 0.9f * k)));
    m->SetColor("_EmissionColor", Color(glowColor.r * 2.4f * k, glowColor.g * 2.4f * k, glowColor.b * 2.4f * k));
    r->SetEnabled(k > 0.f);
  }
  if (ParticleSystem* ps = flames.get()) {
    // At h = 1 the rate is three times the base and the size twice; at 0 both are back at the
    // base.
    ps->emission.rateOverTime = baseRate_ * (1.f + 2.f * h);
    ps->main.startSize = MinMaxFloat(baseSize_.min * (1.f + h), baseSize_.max * (1.f + h));
  }
}
