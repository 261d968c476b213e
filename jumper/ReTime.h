// The time recorder: records its object's pose every physics step while feeding and replays it
// backwards, one sample per step, while rewinding. The base recorder on the root of the jumper
// spreads recorders over the whole hierarchy below it, one level per frame. A recorder that
// stands alone (the base among them) keeps world poses; one spread by the recorder of its parent
// keeps its pose in the parent's space, since the parent is recorded and replayed with it: the
// hierarchy comes back as it was, and recording reads no world matrix. The recorders spread
// from a recorder are stepped by it, in the order they were made, within its own physics-step
// turn: the hierarchy's dozens of recorders cost the frame loop one turn.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/Animator.h"
#include "engine/Callback.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Particles.h"
#include "engine/Physics.h"
#include "engine/Routine.h"
#include "engine/Time.h"

// One recorded sample: world space, or the parent's space for a recorder spread by its parent's.
struct PointInTime {
  engine::Vector3 position{0.f};
  engine::Quaternion rotation{1.f, 0.f, 0.f, 0.f};
};

// The history of one recorder: newest at the front, oldest at the back, in a ring of fixed
// capacity, so recording and replay never allocate.
class PointInTimeHistory {
 public:
  // Empties the history and makes room for `capacity` samples (allocates only when it grows).
  void Reset(std::size_t capacity);
  std::size_t Count() const { return count_; }
  std::size_t capacity() const { return size_; }
  bool Empty() const { return count_ == 0; }
  // Adds at the front. A full ring grows (only when the kept length was raised after Reset).
  void AddFirst(const PointInTime& p) {
    if (count_ == size_) Grow();
    head_ = head_ == 0 ? size_ - 1 : head_ - 1;
    buffer_[head_] = p;
    ++count_;
  }
  void RemoveFirst();
  void RemoveLast();
  // i = 0 is the newest.
  const PointInTime& At(std::size_t i) const;
  const PointInTime& First() const { return At(0); }
  const PointInTime& Last() const { return At(count_ - 1); }

 private:
  void Grow();
  std::vector<PointInTime> buffer_;
  std::size_t size_ = 0;  // buffer_.size(), kept at hand for every sample
  std::size_t head_ = 0;  // index of the newest sample
  std::size_t count_ = 0;
};

class ReTime : public engine::Component {
  // What a recording step reads comes first, together (a few cache lines a recorder, where the
  // hierarchy's dozens of recorders are stepped one after another); the rest follows.
 public:
  bool isRewinding = false;
  bool isFeeding = false;

 private:
  bool initialized_ = false;
  bool local_ = false;
  const engine::Transform* recorded_ = nullptr;  // this object's transform, from Initialize on
  // SamplesToKeep's last answer and what it was worked out from.
  mutable double keptStep_ = -1.0;
  mutable float keptSeconds_ = -1.f;
  mutable int keptSamples_ = 0;
  PointInTimeHistory history_;

 public:
  float RewindSeconds = 5.f;  // history kept, seconds of physics time
  // Created by Initialize; null before.
  PointInTimeHistory* PointsInTime = nullptr;
  engine::Handle<engine::ParticleSystem> Particles;
  bool hasAnimator = false;
  engine::Handle<engine::Animator> animator;
  engine::Handle<engine::Rigidbody> rigidBody;
  bool IsBase = false;  // the root recorder of the hierarchy (scene data)
  // Raised when the base recorder's rewind ends.
  static inline engine::Callback<> OnStopRewind;
  float StopFeedingDelay = 3.f;  // seconds between DelayedStopFeeding and the end of recording

  // Prepares the recorder and gives every direct child a recorder (added where missing).
  void Initialize();
  // Recording on or off here and, recursively, on the recorders below.
  void StartFeeding();
  void StopFeeding();
  void DelayedStartFeeding();  // StartFeeding after 0.5 s of game time
  void DelayedStopFeeding();   // StopFeeding after StopFeedingDelay s of game time
  // Starts replaying here and below.
  void StartTimeRewind();
  // Cuts a rewind short here and below.
  void StopTimeRewind();
  // The end of this recorder's own rewind. On the base it also ends the recorders below that
  // are still replaying, so the whole hierarchy has stopped when OnStopRewind is raised.
  void StopRewind();
  void Record();
  void Rewind();
  // The number of samples kept at the current physics step: RewindSeconds / step, rounded half
  // to even. The history settles at this plus one.
  int SamplesToKeep() const { return SamplesToKeep(engine::Time::fixedDeltaTime()); }
  int SamplesToKeep(double step) const {
    // Asked by every recorder every step: worked out again only when step or length changed.
    if (step == keptStep_ && RewindSeconds == keptSeconds_) return keptSamples_;
    return CountSamples(step);
  }

  // Whether Initialize has run: the base's when a run starts, any other's in its first frame.
  bool initialized() const { return initialized_; }

  // Whether the samples are in the parent's space (the recorder was spread by its parent's).
  bool recordsLocally() const { return local_; }

  // Set-up aid for builders: gives the object and each direct child with a particle system a
  // ReTimeParticles.
  static void AddParticleRewinders(engine::GameObject& go);

  ~ReTime() override;
  void Start() override;  // recorders other than the base initialise themselves here
  void FixedUpdate() override;

 private:
  engine::Routine DelayedFeeding(float seconds, bool start);
  // Ends the rewind of every recorder below that is still replaying.
  void EndRewindBelow();
  int CountSamples(double step) const;
  // One physics step of this recorder (of `step` seconds): a sample replayed or recorded.
  void StepOnce(double step);
  void RecordAt(double step);
  // The recorder that steps this one (the one its spreading began from), and the recorders this
  // one steps.
  ReTime* driver_ = nullptr;
  std::vector<ReTime*> driven_;
};

// Runs the particle effect of a recorded object backwards while its recorder rewinds.
class ReTimeParticles : public engine::Component {
 public:
  engine::Handle<engine::ParticleSystem> Particles;  // found when first enabled
  float PassedTime = 0.f;    // seconds the effect has been dead while recording
  engine::Handle<ReTime> CoreReTime;  // looked up on first use
  float PlaybackTime = 0.f;
  float LoopingTime = 0.f;
  int PSLoops = 0;
  float t = 0.f;
  float MaxTime = 0.f;
  bool stop = false;
  bool init = true;
  float ResettingPoint = 0.f;

  void OnEnable() override;
  void Update() override;
};
