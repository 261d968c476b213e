// Feedback players (sequences of effects: particles, sounds, camera shake, screen flash, time-scale
// changes, waits and holds) and the time-scale manager they use.
//
// PlayFeedbacks() runs the steps in order, at once, up to the first wait or hold: a wait resumes
// the sequence after its seconds, a hold stops it until ResumeFeedbacks(). Shakes, flashes and
// time-scale changes run on by themselves for their durations while the sequence goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

class ParticleSystem;

// Sets the game's time scale; a temporary change (SetTimeScaleFor) lasts a span of real time and
// then puts back the scale that was set before it.
class TimeScaleManager : public Component {
 public:
  void SetTimeScale(float scale) { Set(scale); }
  void SetTimeScaleFor(float scale, float durationRealTime) { SetFor(scale, durationRealTime); }
  void ResetTimeScale() { Set(1.f); }
  float GetTimeScale() const;

  // The same without a component at hand (what the feedback players use when the scene has none).
  static void Set(float scale);
  static void SetFor(float scale, float durationRealTime);
  static bool IsTemporary();
};

class FeedbackPlayer : public Component {
 public:
  enum class StepKind { Action, Particles, Sound, CameraShake, Flash, TimeScale, Wait, Hold };
  struct Step {
    StepKind kind = StepKind::Action;
    std::string label;
    std::function<void()> action;              // Action
    Handle<ParticleSystem> particles;          // Particles
    bool withChildren = true;
    Handle<AudioSource> source;                // Sound: a source, or else a clip
    std::shared_ptr<AudioClip> clip;
    float volume = 1.f;
    float pitch = 1.f;
    AudioChannel channel = AudioChannel::Effects;
    float amplitude = 0.2f;                    // CameraShake: world units
    float frequency = 20.f;                    // CameraShake: shakes per second
    float duration = 0.3f;                     // CameraShake, Flash, TimeScale; Wait: its seconds
    Color color = Color::White();              // Flash: its alpha is the starting strength
    float timeScale = 1.f;                     // TimeScale (duration <= 0: stays)
  };

  std::vector<Step> feedbacks;
  // Waits, shakes and flashes on real time instead of game time.
  bool unscaledTime = false;

  FeedbackPlayer& AddAction(std::function<void()> action, std::string label = "");
  FeedbackPlayer& AddParticles(ParticleSystem* particles, bool withChildren = true);
  FeedbackPlayer& AddSound(AudioSource* source);
  FeedbackPlayer& AddSound(std::shared_ptr<AudioClip> clip, float volume = 1.f, float pitch = 1.f);
  FeedbackPlayer& AddCameraShake(float amplitude, float frequency, float duration);
  FeedbackPlayer& AddFlash(Color color, float duration);
  FeedbackPlayer& AddTimeScale(float scale, float durationRealTime);
  FeedbackPlayer& AddWait(float seconds);
  FeedbackPlayer& AddHold();

  // Starts the sequence from its first step (a sequence already under way starts over).
  void PlayFeedbacks();
  // Goes on after a hold; does nothing unless the sequence is holding.
  void ResumeFeedbacks();
  // Ends the sequence and this player's shakes and flashes.
  void StopFeedbacks();
  // The sequence is under way (also while waiting or holding) or one of its effects still runs.
  bool IsPlaying() const;
  bool IsHolding() const { return holding_; }

  void OnDestroy() override;

  // Advances a waiting sequence; the feedback pass calls it.
  void Tick(float scaledDt);

 private:
  void Run();
  void Execute(const Step& s);

  size_t next_ = 0;
  float waitLeft_ = 0.f;
  bool running_ = false;
  bool holding_ = false;
  bool waiting_ = false;
};

// Drives the players' waits, the shakes, the flashes and temporary time scales each frame.
class FeedbackSystem final : public System {
 public:
  static FeedbackSystem& Get();
  FeedbackSystem();
  ~FeedbackSystem() override;
  void Animate(float dt) override;
  int Order() const override { return 40; }
};

}  // namespace engine
