// Our small synthesiser: tones, noise, envelopes and note sequences rendered to float buffers,
// then turned into clips. Every sound of the game is made here (see Clips in Audio.h), so the
// game ships no sound files of anyone else's. Noise uses its own seeded generator: synthesising a
// clip never touches the game's random draws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Audio.h"

namespace engine::Synth {

inline constexpr int kSampleRate = 22050;
using Buffer = std::vector<float>;  // mono samples in [-1, 1]

enum class Wave { Sine, Square, Triangle, Saw, Noise };

// Attack, decay to the sustain level, hold, release at the end of the note (seconds).
struct Envelope {
  float attack = 0.005f;
  float decay = 0.05f;
  float sustain = 0.7f;
  float release = 0.05f;
  float At(float t, float length) const;
};

float MidiToHz(float midi);
int Samples(float seconds);

// A tone gliding exponentially from freqStart to freqEnd over its duration.
Buffer Tone(Wave wave, float freqStart, float freqEnd, float duration, float amplitude, const Envelope& env,
            uint32_t seed = 1);
// White noise through a one-pole low-pass at cutoffHz (0: unfiltered).
Buffer Noise(float duration, float amplitude, const Envelope& env, float cutoffHz, uint32_t seed);

struct Note {
  float midi = 60.f;  // below 0: a rest
  float beats = 1.f;
  float velocity = 1.f;
};
// Notes one after another at `bpm`; each sounds for `legato` of its length.
Buffer Sequence(const std::vector<Note>& notes, float bpm, Wave wave, const Envelope& env, float amplitude,
                float legato = 0.9f);

// Adds src into dst starting at `atSeconds` (dst grows as needed).
void MixInto(Buffer& dst, const Buffer& src, float atSeconds, float gain = 1.f);
void LowPass(Buffer& b, float cutoffHz);
void Normalize(Buffer& b, float peak);
// Makes the buffer loop without a click: its tail is faded into its head (the result is shorter
// by `seconds`).
void MakeLoop(Buffer& b, float seconds);
std::shared_ptr<AudioClip> ToClip(const std::string& name, const Buffer& b);

}  // namespace engine::Synth
