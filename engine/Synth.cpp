// The synthesiser and the recipes of the game's clips.
#include "engine/Synth.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "engine/Log.h"

namespace engine::Synth {

namespace {
// Computes the game's sounds as float buffers and turns them into clips. Tone and Noise render
// samples shaped by an Envelope, Sequence lays tones out in beats, MixInto layers the parts, and
// each recipe ends by normalising its peak. Clips::Get runs a recipe the first time its name is
// asked for, converts the result with ToClip and hands out the cached clip from then on. Random
// parts use fixed seeds, so a recipe gives the same sound on each run.
constexpr float kTau = 6.28318530718f;

struct Lcg {
  uint32_t x;
  explicit Lcg(uint32_t seed) : x(seed ? seed : 1u) {}
  float Next() {  // -1 .. 1
    x = x * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones in this kind of generator. The 24 left fit a
    // float exactly: 0 gives -1, 8388608 gives 0, and the largest value stays just below 1.
    return float(x >> 8) / 8388608.f - 1.f;
  }
  float Unit() { return (Next() + 1.f) * 0.5f; }
};

float Osc(Wave w, float phase, Lcg& rng) {
  float f = phase - std::floor(phase);
  switch (w) {
    case Wave::Sine: return std::sin(kTau * f);
    case Wave::Square: return f < 0.5f ? 0.8f : -0.8f;
    // Starts at its peak of 1 and reaches -1 at half a cycle, so a tone needs some attack to avoid
    // a jump at its start.
    case Wave::Triangle: return 4.f * std::fabs(f - 0.5f) - 1.f;
    case Wave::Saw: return 2.f * f - 1.f;
    // Ignores the phase, so the frequency has no effect on noise.
    case Wave::Noise: return rng.Next();
  }
  return 0.f;
}
}  // namespace

// Rises to 1, decays to `sustain` and holds there. With {0.002, 0.05, 0.5, 0.08} and length 0.16,
// t = 0.12 is past the decay, so the level is 0.5; 0.04 s are left of a 0.08 s release, which
// halves it to 0.25.
float Envelope::At(float t, float length) const {
  if (t < 0.f || t > length) return 0.f;
  float level;
  if (attack > 0.f && t < attack) level = t / attack;
  else if (decay > 0.f && t < attack + decay) level = 1.f - (1.f - sustain) * (t - attack) / decay;
  else level = sustain;
  float left = length - t;
  // Scales whichever stage is running, so a note too short to finish its attack or decay still
  // fades to 0.
  if (release > 0.f && left < release) level *= left / release;
  return level;
}

float MidiToHz(float midi) { return 440.f * std::pow(2.f, (midi - 69.f) / 12.f); }
// Never negative, so callers can cast the result to size_t.
int Samples(float seconds) { return std::max(0, int(std::lround(seconds * float(kSampleRate)))); }

Buffer Tone(Wave wave, float freqStart, float freqEnd, float duration, float amplitude, const Envelope& env,
            uint32_t seed) {
  int n = Samples(duration);
  Buffer b(size_t(n), 0.f);
  Lcg rng(seed);
  double phase = 0.0;
  float ratio = freqStart > 0.f ? freqEnd / freqStart : 1.f;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / float(kSampleRate);
    // The glide is even in pitch, not in hertz: from 150 to 460 Hz, the halfway point is about 263
    // Hz rather than 305.
    float f = freqStart * std::pow(ratio, duration > 0.f ? t / duration : 0.f);
    b[size_t(i)] = amplitude * env.At(t, duration) * Osc(wave, float(phase), rng);
    // Adding up the phase sample by sample keeps the wave continuous while the frequency moves;
    // computing it as f * t would bend the glide.
    phase += double(f) / kSampleRate;
    if (phase > 1e6) phase -= std::floor(phase);
  }
  return b;
}

Buffer Noise(float duration, float amplitude, const Envelope& env, float cutoffHz, uint32_t seed) {
  int n = Samples(duration);
  Buffer b(size_t(n), 0.f);
  Lcg rng(seed);
  for (int i = 0; i < n; ++i) b[size_t(i)] = rng.Next();
  // Filtering comes before the envelope, so the filter can't smear the attack and release.
  if (cutoffHz > 0.f) LowPass(b, cutoffHz);
  for (int i = 0; i < n; ++i) b[size_t(i)] *= amplitude * env.At(float(i) / float(kSampleRate), duration);
  return b;
}

Buffer Sequence(const std::vector<Note>& notes, float bpm, Wave wave, const Envelope& env, float amplitude, float legato) {
  Buffer out;
  float beat = 60.f / std::max(1.f, bpm);
  float at = 0.f;
  uint32_t seed = 7;
  for (const Note& n : notes) {
    float len = n.beats * beat;
    // A negative note number is a rest: nothing is mixed, but the time still moves on.
    if (n.midi >= 0.f) {
      float f = MidiToHz(n.midi);
      // `legato` shortens only the sounding part. At 112 beats a minute a beat lasts about 0.536
      // s, and 0.85 lets it sound for 0.455 s.
      MixInto(out, Tone(wave, f, f, len * legato, amplitude * n.velocity, env, ++seed), at);
    }
    at += len;
  }
  // Pads with silence up to the last beat, so a closing rest or short legato doesn't shorten the
  // result.
  out.resize(std::max(out.size(), size_t(Samples(at))), 0.f);
  return out;
}

// Grows `dst` when `src` runs past its end. Sums are not clamped here, so layers may exceed 1
// until Normalize.
void MixInto(Buffer& dst, const Buffer& src, float atSeconds, float gain) {
  size_t off = size_t(Samples(std::max(0.f, atSeconds)));
  if (dst.size() < off + src.size()) dst.resize(off + src.size(), 0.f);
  for (size_t i = 0; i < src.size(); ++i) dst[off + i] += src[i] * gain;
}

void LowPass(Buffer& b, float cutoffHz) {
  if (cutoffHz <= 0.f) return;
  float rc = 1.f / (kTau * cutoffHz);
  float dt = 1.f / float(kSampleRate);
  float a = dt / (rc + dt);
  float y = 0.f;
  for (float& v : b) {
    y += a * (v - y);
    v = y;
  }
}

void Normalize(Buffer& b, float peak) {
  float m = 0.f;
  for (float v : b) m = std::max(m, std::fabs(v));
  // A silent buffer stays as it is, which avoids dividing by zero.
  if (m <= 1e-9f) return;
  float g = peak / m;
  for (float& v : b) v *= g;
}

// Crossfades the tail into the start, then cuts the tail off. With 1000 samples and a fade of 100,
// n is 900: sample 0 becomes the old sample 900, which followed 899, so the wrap has no jump;
// sample 50 is half old start, half tail.
void MakeLoop(Buffer& b, float seconds) {
  size_t f = size_t(Samples(seconds));
  if (f == 0 || b.size() <= 2 * f) return;
  size_t n = b.size() - f;
  for (size_t i = 0; i < f; ++i) {
    float u = float(i) / float(f);
    b[i] = b[i] * u + b[n + i] * (1.f - u);
  }
  b.resize(n);
}

std::shared_ptr<AudioClip> ToClip(const std::string& name, const Buffer& b) {
  std::vector<int16_t> pcm(b.size());
  // Clamping makes overshoot clip instead of overflowing the 16-bit range.
  for (size_t i = 0; i < b.size(); ++i) pcm[i] = int16_t(std::lround(std::clamp(b[i], -1.f, 1.f) * 32767.f));
  return std::make_shared<AudioClip>(name, kSampleRate, std::move(pcm));
}

}  // namespace engine::Synth

// --- the game's clips ----------------------------------------------------------------------------

namespace engine::Clips {

namespace {
using namespace engine::Synth;

Buffer Bounce() {
  Buffer b = Tone(Wave::Sine, 150.f, 460.f, 0.16f, 0.8f, {0.002f, 0.05f, 0.5f, 0.08f});
  MixInto(b, Tone(Wave::Triangle, 300.f, 920.f, 0.12f, 0.25f, {0.002f, 0.04f, 0.3f, 0.06f}), 0.f);
  MixInto(b, Noise(0.015f, 0.4f, {0.001f, 0.005f, 0.3f, 0.008f}, 3000.f, 11), 0.f);
  Normalize(b, 0.9f);
  return b;
}

Buffer TakeOff() {
  Buffer b = Noise(0.4f, 0.7f, {0.05f, 0.1f, 0.6f, 0.2f}, 1800.f, 21);
  MixInto(b, Tone(Wave::Sine, 260.f, 980.f, 0.3f, 0.35f, {0.01f, 0.1f, 0.5f, 0.15f}), 0.02f);
  Normalize(b, 0.85f);
  return b;
}

Buffer Thud(float freq, uint32_t seed) {
  Buffer b = Tone(Wave::Sine, freq, freq * 0.45f, 0.22f, 0.9f, {0.001f, 0.06f, 0.25f, 0.12f});
  MixInto(b, Noise(0.08f, 0.6f, {0.001f, 0.02f, 0.3f, 0.05f}, 600.f, seed), 0.f);
  Normalize(b, 0.9f);
  return b;
}

Buffer Wind() {
  // Band of noise whose brightness and level breathe slowly; whole cycles over the loop.
  const float len = 6.f, fade = 0.5f;
  // Rendered longer by the fade, which MakeLoop removes again, leaving 6 s.
  Buffer raw = Noise(len + fade, 1.f, {0.f, 0.f, 1.f, 0.f}, 0.f, 31);
  Buffer b(raw.size(), 0.f);
  float y1 = 0.f, y2 = 0.f;
  for (size_t i = 0; i < raw.size(); ++i) {
    float t = float(i) / float(kSampleRate);
    // Two full cycles in 6 s, so the tail and the start that MakeLoop blends have the same
    // brightness and level.
    float mod = 0.5f + 0.5f * std::sin(kTau * t * 2.f / len);
    float cutoff = 250.f + 650.f * mod;
    // Recomputed for each sample because the cutoff moves between 250 and 900 Hz.
    float a = 1.f - std::exp(-kTau * cutoff / float(kSampleRate));
    y1 += a * (raw[i] - y1);
    // A second filter stage in series makes the roll-off steeper.
    y2 += a * (y1 - y2);
    b[i] = y2 * (0.55f + 0.45f * mod);
  }
  MakeLoop(b, fade);
  Normalize(b, 0.7f);
  return b;
}

Buffer Cheer() {
  const float len = 2.4f;
  Buffer b = Noise(len, 0.5f, {0.25f, 0.4f, 0.8f, 0.9f}, 2500.f, 41);
  Lcg rng(43);
  for (int i = 0; i < 28; ++i) {
    // Voices and claps draw from one generator, so adding or reordering a draw changes all that
    // follow.
    float at = rng.Unit() * 1.4f;
    float f = 380.f + rng.Unit() * 520.f;
    float d = 0.35f + rng.Unit() * 0.5f;
    MixInto(b, Tone(Wave::Triangle, f, f * (1.15f + rng.Unit() * 0.3f), d, 0.12f, {0.04f, 0.1f, 0.7f, 0.2f}, 50u + uint32_t(i)), at);
  }
  for (int i = 0; i < 10; ++i)  // claps
    MixInto(b, Noise(0.03f, 0.5f, {0.001f, 0.01f, 0.3f, 0.02f}, 4000.f, 90u + uint32_t(i)), 0.2f + rng.Unit() * 1.8f);
  // Cuts nothing audible: voices end by 1.4 + 0.85 = 2.25 s and claps by 2.03 s.
  b.resize(size_t(Samples(len)));
  Normalize(b, 0.85f);
  return b;
}

Buffer Boo() {
  const float len = 1.9f;
  Buffer b;
  const float roots[] = {110.f, 123.f, 131.f, 98.f, 147.f};
  for (int i = 0; i < 5; ++i)
    MixInto(b, Tone(Wave::Saw, roots[i], roots[i] * 0.82f, len - 0.1f * float(i), 0.2f, {0.2f, 0.3f, 0.8f, 0.5f}), 0.05f * float(i));
  // Softens only the saw voices; the noise added next has its own cutoff.
  LowPass(b, 700.f);
  MixInto(b, Noise(len, 0.12f, {0.3f, 0.3f, 0.7f, 0.5f}, 500.f, 61), 0.f);
  Normalize(b, 0.85f);
  return b;
}

Buffer Click() {
  Buffer b = Tone(Wave::Sine, 1400.f, 900.f, 0.04f, 0.6f, {0.001f, 0.01f, 0.3f, 0.02f});
  Normalize(b, 0.6f);
  return b;
}

// A light loop: C - Am - F - G, two bars each, 112 beats a minute.
Buffer MenuMusic() {
  const float bpm = 112.f;
  const int roots[] = {48, 45, 41, 43};
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  std::vector<Note> bass, arp;
  for (int c = 0; c < 4; ++c)
    for (int bar = 0; bar < 2; ++bar) {
      // The third beat plays the fifth, 7 semitones above the root.
      for (int q = 0; q < 4; ++q) bass.push_back({float(roots[c] + (q == 2 ? 7 : 0)), 1.f, q == 0 ? 1.f : 0.8f});
      // Cycles through the chord and jumps an octave at the half bar: over C this gives 60, 64,
      // 67, 60, 76, 79, 72, 76.
      for (int e = 0; e < 8; ++e) arp.push_back({float(chords[c][e % 3] + (e >= 4 ? 12 : 0)), 0.5f, 0.7f});
    }
  const float melody[] = {76, 74, 72, 74, 76, 76, 76, -1, 72, 71, 69, 71, 72, -1, 69, -1,
                          69, 72, 77, 76, 74, 72, 74, -1, 71, 72, 74, 79, 77, 74, 71, -1};
  std::vector<Note> mel;
  for (float m : melody) mel.push_back({m, 2.f, 0.9f});
  Buffer b = Sequence(bass, bpm, Wave::Triangle, {0.005f, 0.1f, 0.6f, 0.08f}, 0.35f, 0.85f);
  MixInto(b, Sequence(arp, bpm, Wave::Square, {0.003f, 0.06f, 0.3f, 0.05f}, 0.08f, 0.7f), 0.f);
  MixInto(b, Sequence(mel, bpm, Wave::Sine, {0.01f, 0.15f, 0.6f, 0.2f}, 0.22f, 0.9f), 0.f);
  b.resize(size_t(Samples(32.f * 60.f / bpm)));
  Normalize(b, 0.7f);
  return b;
}

// A falling minor phrase that settles on a low chord.
Buffer GameOverMusic() {
  std::vector<Note> mel = {{67, 1.f}, {66, 1.f}, {65, 1.f}, {63, 1.5f}, {62, 0.5f}, {60, 3.f}};
  Buffer b = Sequence(mel, 100.f, Wave::Triangle, {0.01f, 0.2f, 0.6f, 0.25f}, 0.4f, 0.95f);
  // The five notes before the last take 5 beats of 0.6 s, so the chord enters with the final note
  // at 3 s.
  const float at = 5.f * 0.6f;
  for (int m : {48, 55, 60, 63}) MixInto(b, Tone(Wave::Sine, MidiToHz(float(m)), MidiToHz(float(m)), 2.2f, 0.18f, {0.05f, 0.3f, 0.7f, 1.2f}), at);
  Normalize(b, 0.75f);
  return b;
}

struct Recipe {
  const char* name;
  Buffer (*make)();
};
// The recipe table holds functions without parameters, so each thud gets a wrapper.
Buffer Thud1() { return Thud(95.f, 71); }
Buffer Thud2() { return Thud(75.f, 72); }
Buffer Thud3() { return Thud(120.f, 73); }

const Recipe kRecipes[] = {
    {"bounce", Bounce}, {"takeoff", TakeOff}, {"thud1", Thud1}, {"thud2", Thud2}, {"thud3", Thud3},
    {"wind", Wind},     {"cheer", Cheer},     {"boo", Boo},     {"click", Click}, {"menu_music", MenuMusic},
    {"gameover_music", GameOverMusic},
};

std::map<std::string, std::shared_ptr<AudioClip>>& Cache() {
  // Never freed, so clips can still be fetched while other statics are being destroyed at exit.
  static auto* cache = new std::map<std::string, std::shared_ptr<AudioClip>>;
  return *cache;
}
}  // namespace

std::shared_ptr<AudioClip> Get(const std::string& name) {
  auto& cache = Cache();
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  for (const Recipe& r : kRecipes)
    if (name == r.name) {
      auto clip = ToClip(name, r.make());
      cache.emplace(name, clip);
      return clip;
    }
  Log::Error("There is no sound clip named '{}'", name);
  return nullptr;
}

std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (const Recipe& r : kRecipes) out.emplace_back(r.name);
  return out;
}

}  // namespace engine::Clips
