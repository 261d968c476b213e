// Feedback sequences, shakes, flashes and the time-scale manager.
#include "engine/Feedback.h"

#include <algorithm>
#include <cmath>

#include "engine/Effects.h"
#include "engine/Log.h"
#include "engine/Particles.h"
#include "engine/Time.h"

namespace engine {

namespace {

// A camera shake in progress. Animate advances elapsed and drops the entry once it reaches
// duration or the owner is gone; unscaled is copied from the player at the start, so changing the
// player later does not affect it.
struct Shake {
  Handle<FeedbackPlayer> owner;
  float amplitude, frequency, duration, elapsed;
  bool unscaled;
  float phase;
};

struct Flash {
  Handle<FeedbackPlayer> owner;
  Color color;
  float duration, elapsed;
  bool unscaled;
};

// State shared by every player and the static time-scale calls. The FeedbackSystem constructor and
// destructor both reset it, so code that writes here calls FeedbackSystem::Get() first; otherwise
// the system's creation would wipe what was just stored.
struct State {
  std::vector<Handle<FeedbackPlayer>> players;  // sequences under way
  std::vector<Shake> shakes;
  std::vector<Flash> flashes;
  // True while the last offset written came from a live shake, so Animate writes one final zero
  // and then leaves the offset alone.
  bool wroteShake = false;
  bool wroteFlash = false;
  // Time scale
  bool temporary = false;
  float baseScale = 1.f;
  float temporaryLeft = 0.f;
};

State& S() {
  static State s;
  return s;
}

// Registers a player for Animate to tick. A second entry would count its waits down twice per
// frame, hence the duplicate check.
void AddPlayer(FeedbackPlayer* p) {
  FeedbackSystem::Get();
  auto& ps = S().players;
  for (auto& h : ps)
    if (h.get() == p) return;
  ps.emplace_back(p);
}

bool OwnsEffects(const FeedbackPlayer* p) {
  for (auto& s : S().shakes)
    if (s.owner.get() == p) return true;
  for (auto& f : S().flashes)
    if (f.owner.get() == p) return true;
  return false;
}

}  // namespace

// --- time scale ------------------------------------------------------------------------------------

float TimeScaleManager::GetTimeScale() const { return Time::timeScale(); }

// Sets a lasting scale and cancels any temporary hold, so a running countdown cannot overwrite it
// later. Negative scales become 0.
void TimeScaleManager::Set(float scale) {
  FeedbackSystem::Get();
  State& s = S();
  s.temporary = false;
  s.baseScale = std::max(0.f, scale);
  Time::SetTimeScale(s.baseScale);
}

void TimeScaleManager::SetFor(float scale, float durationRealTime) {
  FeedbackSystem::Get();
  State& s = S();
  if (durationRealTime <= 0.f) {
    Set(scale);
    return;
  }
  // Only the first of overlapping holds saves the scale to return to. From scale 1, a hold at 0.1
  // followed by one at 0 still returns to 1, when the second one's time runs out.
  if (!s.temporary) s.baseScale = Time::timeScale();
  s.temporary = true;
  s.temporaryLeft = durationRealTime;
  Time::SetTimeScale(std::max(0.f, scale));
}

bool TimeScaleManager::IsTemporary() { return S().temporary; }

// --- steps ---------------------------------------------------------------------------------------

FeedbackPlayer& FeedbackPlayer::AddAction(std::function<void()> action, std::string label) {
  Step s;
  s.kind = StepKind::Action;
  s.action = std::move(action);
  s.label = std::move(label);
  feedbacks.push_back(std::move(s));
  return *this;
}

// The target is kept as a handle and resolved when the step runs; if it yields null by then, the
// step does nothing.
FeedbackPlayer& FeedbackPlayer::AddParticles(ParticleSystem* particles, bool withChildren) {
  Step s;
  s.kind = StepKind::Particles;
  s.particles.Reset(particles);
  s.withChildren = withChildren;
  feedbacks.push_back(std::move(s));
  return *this;
}

FeedbackPlayer& FeedbackPlayer::AddSound(AudioSource* source) {
  Step s;
  s.kind = StepKind::Sound;
  s.source.Reset(source);
  feedbacks.push_back(std::move(s));
  return *this;
}

FeedbackPlayer& FeedbackPlayer::AddSound(std::shared_ptr<AudioClip> clip, float volume, float pitch) {
  Step s;
  s.kind = StepKind::Sound;
  s.clip = std::move(clip);
  s.volume = volume;
  s.pitch = pitch;
  feedbacks.push_back(std::move(s));
  return *this;
}

FeedbackPlayer& FeedbackPlayer::AddCameraShake(float amplitude, float frequency, float duration) {
  Step s;
  s.kind = StepKind::CameraShake;
  s.amplitude = amplitude;
  s.frequency = frequency;
  s.duration = duration;
  feedbacks.push_back(std::move(s));
  return *this;
}

FeedbackPlayer& FeedbackPlayer::AddFlash(Color color, float duration) {
  Step s;
  s.kind = StepKind::Flash;
  s.color = color;
  s.duration = duration;
  feedbacks.push_back(std::move(s));
  return *this;
}

FeedbackPlayer& FeedbackPlayer::AddTimeScale(float scale, float durationRealTime) {
  Step s;
  s.kind = StepKind::TimeScale;
  s.timeScale = scale;
  s.duration = durationRealTime;
  feedbacks.push_back(std::move(s));
  return *this;
}

// The seconds follow the player's unscaledTime setting. Zero or less makes Run carry on without a
// pause.
FeedbackPlayer& FeedbackPlayer::AddWait(float seconds) {
  Step s;
  s.kind = StepKind::Wait;
  s.duration = seconds;
  feedbacks.push_back(std::move(s));
  return *this;
}

FeedbackPlayer& FeedbackPlayer::AddHold() {
  Step s;
  s.kind = StepKind::Hold;
  feedbacks.push_back(std::move(s));
  return *this;
}

// --- the sequence ----------------------------------------------------------------------------------

void FeedbackPlayer::PlayFeedbacks() {
  if (!isActiveAndEnabled()) return;
  // Effects left from the previous play go first, so replaying does not stack shakes or flashes.
  std::erase_if(S().shakes, [this](const Shake& s) { return s.owner.get() == this; });
  std::erase_if(S().flashes, [this](const Flash& f) { return f.owner.get() == this; });
  next_ = 0;
  waitLeft_ = 0.f;
  holding_ = false;
  waiting_ = false;
  running_ = true;
  // Must precede Run: it may create the system, which would clear any shake or flash the first
  // steps had added.
  AddPlayer(this);
  Run();
}

// Counts only while the sequence stands at a hold; a call made earlier is not remembered.
void FeedbackPlayer::ResumeFeedbacks() {
  if (!running_ || !holding_) return;
  holding_ = false;
  Run();
}

void FeedbackPlayer::StopFeedbacks() {
  running_ = holding_ = waiting_ = false;
  // Moving next_ to the end lets Run notice a stop made from inside a step. A time-scale hold is
  // left to run out in Animate.
  next_ = feedbacks.size();
  std::erase_if(S().shakes, [this](const Shake& s) { return s.owner.get() == this; });
  std::erase_if(S().flashes, [this](const Flash& f) { return f.owner.get() == this; });
}

// A finished sequence still counts as playing while its shakes or flashes last.
bool FeedbackPlayer::IsPlaying() const { return running_ || OwnsEffects(this); }

void FeedbackPlayer::OnDestroy() { StopFeedbacks(); }

void FeedbackPlayer::Run() {
  // A step may replay or stop this player: the loop then leaves the sequence to that call.
  while (running_ && !holding_ && !waiting_) {
    if (next_ >= feedbacks.size()) {
      running_ = false;
      break;
    }
    // Advanced before the step runs, so a wait or hold resumes at the step after it. With flash,
    // wait, sound, the loop pauses with next_ at 2 and later continues with the sound.
    size_t at = next_++;
    const Step step = feedbacks[at];  // a step may change the list
    if (step.kind == StepKind::Wait) {
      if (step.duration > 0.f) {
        waiting_ = true;
        waitLeft_ = step.duration;
      }
      continue;
    }
    if (step.kind == StepKind::Hold) {
      holding_ = true;
      continue;
    }
    // If the last step stops the player, next_ equals before, as both are the list size; running_
    // then ends the loop instead.
    size_t before = next_;
    Execute(step);
    if (next_ != before) break;  // the step restarted or stopped the sequence, which ran on its own
  }
}

void FeedbackPlayer::Execute(const Step& s) {
  switch (s.kind) {
    case StepKind::Action:
      // Guard logs an exception from the action, and the sequence goes on to its next step.
      if (s.action) Engine::Get().Guard(this, "feedback action", s.action);
      break;
    case StepKind::Particles:
      if (ParticleSystem* p = s.particles.get()) p->Play(s.withChildren);
      break;
    case StepKind::Sound:
      if (AudioSource* src = s.source.get()) src->Play();
      else if (s.clip) Audio::PlayClip(s.clip, s.volume, s.pitch, s.channel);
      break;
    case StepKind::CameraShake:
      // Animate divides by duration, so it must be positive. The phase grows by 1.7 per shake
      // already live (0, 1.7, 3.4), which keeps simultaneous shakes from moving in step.
      if (s.duration > 0.f && s.amplitude != 0.f)
        S().shakes.push_back(Shake{Handle<FeedbackPlayer>(this), s.amplitude, s.frequency, s.duration, 0.f,
                                   unscaledTime, float(S().shakes.size()) * 1.7f});
      break;
    case StepKind::Flash:
      if (s.duration > 0.f) S().flashes.push_back(Flash{Handle<FeedbackPlayer>(this), s.color, s.duration, 0.f, unscaledTime});
      break;
    case StepKind::TimeScale:
      // A manager found in the scene takes the request; without one the static call still applies
      // it.
      if (auto* m = FindObjectOfType<TimeScaleManager>()) m->SetTimeScaleFor(s.timeScale, s.duration);
      else TimeScaleManager::SetFor(s.timeScale, s.duration);
      break;
    case StepKind::Wait:
    case StepKind::Hold:
      break;
  }
}

void FeedbackPlayer::Tick(float scaledDt) {
  if (!running_ || !waiting_) return;
  // Overshoot is not carried over: a 0.05 wait at 0.02 per frame ends on the third frame, and a
  // following wait starts at its full length.
  waitLeft_ -= unscaledTime ? Time::unscaledDeltaTime() : scaledDt;
  if (waitLeft_ > 0.f) return;
  waiting_ = false;
  Run();
}

// --- the pass --------------------------------------------------------------------------------------

FeedbackSystem& FeedbackSystem::Get() { return Engine::Get().GetSystem<FeedbackSystem>(); }

// Shakes, flashes and the time scale hold belong to the engine that started them.
FeedbackSystem::FeedbackSystem() { S() = State{}; }
FeedbackSystem::~FeedbackSystem() { S() = State{}; }

void FeedbackSystem::Animate(float dt) {
  State& s = S();
  const float real = Time::unscaledDeltaTime();

  // Counted in real time, because at scale 0 scaled time stands still and the hold would never
  // end.
  if (s.temporary) {
    s.temporaryLeft -= real;
    if (s.temporaryLeft <= 0.f) {
      s.temporary = false;
      Time::SetTimeScale(s.baseScale);
    }
  }

  // Steps run by Tick can start other players and grow this vector, so the walk uses an index and
  // a copied handle. Ticking before the effects below lets a shake or flash started now show this
  // frame.
  for (size_t i = 0; i < s.players.size(); ++i) {
    Handle<FeedbackPlayer> h = s.players[i];
    if (FeedbackPlayer* p = h.get()) p->Tick(dt);
  }
  std::erase_if(s.players, [](const Handle<FeedbackPlayer>& h) { return !h || !h->IsPlaying(); });

  Vector3 offset(0.f);
  for (Shake& k : s.shakes) {
    k.elapsed += k.unscaled ? real : dt;
    // Strength falls linearly to 0. With amplitude 0.5 and 0.1 of 0.4 seconds gone, left is 0.75,
    // so x reaches at most 0.375 and y 0.3.
    float left = std::max(0.f, 1.f - k.elapsed / k.duration);
    float w = 6.2831853f * k.frequency * k.elapsed;
    offset += k.amplitude * left * Vector3(std::sin(w + k.phase), std::sin(1.37f * w + 2.1f + k.phase) * 0.8f, 0.f);
  }
  std::erase_if(s.shakes, [](const Shake& k) { return !k.owner || k.elapsed >= k.duration; });
  if (!s.shakes.empty() || s.wroteShake) {
    Effects::SetShakeOffset(s.shakes.empty() ? Vector3(0.f) : offset);
    s.wroteShake = !s.shakes.empty();
  }

  // Every flash ages, even while hidden by a later one, so an older, longer flash reappears partly
  // faded when the newer ends.
  for (Flash& f : s.flashes) f.elapsed += f.unscaled ? real : dt;
  std::erase_if(s.flashes, [](const Flash& f) { return !f.owner || f.elapsed >= f.duration; });
  if (!s.flashes.empty()) {
    const Flash& f = s.flashes.back();  // the latest flash shows
    Color c = f.color;
    // Alpha 0.8 at a quarter of the duration becomes 0.6.
    c.a *= std::clamp(1.f - f.elapsed / f.duration, 0.f, 1.f);
    Effects::SetFlash(c);
    s.wroteFlash = true;
  } else if (s.wroteFlash) {
    // Cleared once after the last flash, then not written again until another starts.
    Effects::SetFlash(Color::Clear());
    s.wroteFlash = false;
  }
}

}  // namespace engine
