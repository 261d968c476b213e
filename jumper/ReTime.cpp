/*
 * Keeps a ring of poses per recorder and plays it back from the newest end. Initialize must run
 * first: it sizes the ring and hands recorders to the children. In each physics step a driving
 * recorder steps itself and then its driven list, and StepOnce lets a rewind take precedence over
 * recording. Recording adds at the front and drops from the back; rewinding takes from the front
 * until nothing is left, which ends the rewind. The start and stop calls walk the child tree
 * instead of the driven list. Particle effects follow per frame by reading isRewinding.
 */
#include "jumper/ReTime.h"

#include <cmath>
#include <limits>

#include "engine/Log.h"
#include "engine/Operations.h"
#include "engine/Time.h"

using namespace engine;

BOUNDLE_OPERATION(ReTime, Initialize);
BOUNDLE_OPERATION(ReTime, StartFeeding);
BOUNDLE_OPERATION(ReTime, StopFeeding);
BOUNDLE_OPERATION(ReTime, DelayedStartFeeding);
BOUNDLE_OPERATION(ReTime, DelayedStopFeeding);
BOUNDLE_OPERATION(ReTime, StartTimeRewind);
BOUNDLE_OPERATION(ReTime, StopTimeRewind);

// --- history ---------------------------------------------------------------------------------

void PointInTimeHistory::Reset(std::size_t capacity) {
  // The ring never shrinks, so size_ can be larger than the capacity asked for. Old samples stay
  // in the buffer but are unreachable once count_ is 0.
  if (buffer_.size() < capacity) buffer_.resize(capacity);
  size_ = buffer_.size();
  head_ = 0;
  count_ = 0;
}

void PointInTimeHistory::Grow() {
  // Keeps the order (newest first at index 0).
  std::vector<PointInTime> bigger(buffer_.empty() ? 16 : buffer_.size() * 2);
  // At reads through the old head_ and size_, so both may change only after this copy.
  for (std::size_t i = 0; i < count_; ++i) bigger[i] = At(i);
  buffer_ = std::move(bigger);
  size_ = buffer_.size();
  head_ = 0;
}

void PointInTimeHistory::RemoveFirst() {
  if (count_ == 0) return;
  // The oldest sample sits count_ - 1 places after head_, so dropping the newest has to move head_
  // and lower count_, while RemoveLast only lowers count_.
  head_ = head_ + 1 == size_ ? 0 : head_ + 1;
  --count_;
}

void PointInTimeHistory::RemoveLast() {
  if (count_ > 0) --count_;
}

const PointInTime& PointInTimeHistory::At(std::size_t i) const {
  std::size_t k = head_ + i;
  if (k >= size_) k -= size_;
  if (k >= size_) k %= size_;  // i past the ring: wraps as before
  return buffer_[k];
}

// --- recorder --------------------------------------------------------------------------------

int ReTime::CountSamples(double step) const {
  // The inputs are stored before the early returns, so an answer of 0 is remembered as well.
  keptStep_ = step;
  keptSeconds_ = RewindSeconds;
  keptSamples_ = 0;
  if (step <= 0.0) return 0;
  // Round to nearest, halves to the even neighbour (whatever the rounding mode).
  const double x = double(RewindSeconds) / step;
  // Written as a negation so that a NaN also gives 0.
  if (!(x > 0.0)) return 0;
  double n = std::floor(x);
  const double rest = x - n;  // exact for any count a history could hold
  // For example 2.5 stays at 2, since 2 is even, while 3.5 goes up to 4.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(n, 2.0) != 0.0)) n += 1.0;
  // The limit is tested before the cast because converting a double beyond the int range is
  // undefined.
  keptSamples_ = n >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(n);
  return keptSamples_;
}

ReTime::~ReTime() {
  // Driver and driven hold raw pointers to each other, so whichever is destroyed first removes
  // itself from the other side.
  if (driver_) std::erase(driver_->driven_, this);
  for (ReTime* r : driven_) r->driver_ = nullptr;
}

void ReTime::Start() {
  if (!IsBase && !initialized_) Initialize();
}

void ReTime::Initialize() {
  // RecordAt drops a sample only when the count is already above the number to keep, so the ring
  // needs one extra place: 5 s at a 0.02 s step gives 250 to keep and 251 stored.
  history_.Reset(std::size_t(SamplesToKeep()) + 1);
  PointsInTime = &history_;
  recorded_ = transform();
  initialized_ = true;
  Particles = GetComponent<ParticleSystem>();
  animator = GetComponent<Animator>();
  hasAnimator = animator.get() != nullptr;
  rigidBody = GetComponent<Rigidbody>();
  // Spread over the children; new recorders initialise themselves in their first frame, so the
  // recording reaches one level further down per frame.
  for (Transform* child : transform()->children()) {
    // A child that already has a recorder keeps its own pose space and stepping; only its history
    // length is overwritten.
    ReTime* r = child->gameObject()->GetComponent<ReTime>();
    if (!r) {
      r = child->gameObject()->AddComponent<ReTime>();
      r->local_ = true;
      // The topmost driver is passed down, so recorders from deeper levels join the same flat list
      // instead of forming a chain.
      r->driver_ = driver_ ? driver_ : this;
      r->driver_->driven_.push_back(r);
    }
    r->RewindSeconds = RewindSeconds;
  }
}

// The recursion goes through recorders only: a child without one is skipped together with
// everything below it.
void ReTime::StartFeeding() {
  isFeeding = true;
  for (Transform* child : transform()->children())
    if (ReTime* r = child->gameObject()->GetComponent<ReTime>()) r->StartFeeding();
}

void ReTime::StopFeeding() {
  isFeeding = false;
  for (Transform* child : transform()->children())
    if (ReTime* r = child->gameObject()->GetComponent<ReTime>()) r->StopFeeding();
}

Routine ReTime::DelayedFeeding(float seconds, bool start) {
  co_await WaitForSeconds{seconds};
  if (start)
    StartFeeding();
  else
    StopFeeding();
}

void ReTime::DelayedStartFeeding() { StartCoroutine(DelayedFeeding(0.5f, true)); }
void ReTime::DelayedStopFeeding() { StartCoroutine(DelayedFeeding(StopFeedingDelay, false)); }

void ReTime::StartTimeRewind() {
  // isFeeding is left alone, so a recorder that was feeding goes back to recording when the rewind
  // ends. The body is made kinematic so that forces do not move it against the replayed poses.
  isRewinding = true;
  if (Animator* a = animator.get()) a->SetEnabled(false);
  if (Rigidbody* rb = rigidBody.get()) {
    rb->SetIsKinematic(true);
    rb->SetUseGravity(false);
  }
  for (Transform* child : transform()->children())
    if (ReTime* r = child->gameObject()->GetComponent<ReTime>()) r->StartTimeRewind();
}

void ReTime::StopRewind() {
  Time::SetTimeScale(1.f);
  isRewinding = false;
  if (Animator* a = animator.get()) a->SetEnabled(true);
  if (Rigidbody* rb = rigidBody.get()) rb->SetIsKinematic(false);
  if (IsBase) {
    // The base's end is the end of the whole rewind: recorders below that have not used up
    // their history yet end now, before anyone hears of it. Otherwise they would end later in
    // this same step and free the bodies the game flow has just put on hold.
    EndRewindBelow();
    OnStopRewind.Invoke();
  }
}

void ReTime::EndRewindBelow() {
  for (Transform* child : transform()->children())
    if (ReTime* r = child->gameObject()->GetComponent<ReTime>()) {
      // The descent continues below a recorder that has already finished, since deeper ones may
      // still be replaying.
      if (r->isRewinding) r->StopRewind();
      r->EndRewindBelow();
    }
}

void ReTime::StopTimeRewind() {
  if (IsBase) Log::Error("REWIND -> StopTimeRewind");
  isRewinding = false;
  Time::SetTimeScale(1.f);
  if (Animator* a = animator.get()) a->SetEnabled(true);
  if (Rigidbody* rb = rigidBody.get()) rb->SetIsKinematic(false);
  for (Transform* child : transform()->children())
    if (ReTime* r = child->gameObject()->GetComponent<ReTime>()) r->StopTimeRewind();
  // Raised after the recursion, so listeners find the recorders below already stopped.
  if (IsBase) OnStopRewind.Invoke();
}

inline void ReTime::StepOnce(double step) {
  if (isRewinding)
    Rewind();
  else if (isFeeding)
    RecordAt(step);
}

inline void ReTime::RecordAt(double step) {
  if (!PointsInTime) return;
  const int keep = SamplesToKeep(step);
  // Dropping before adding keeps a full ring from growing. At most one sample goes per step, so
  // lowering RewindSeconds later stops the growth but does not trim a longer history.
  if (std::size_t(keep) < history_.Count()) history_.RemoveLast();
  const Transform* t = recorded_;
  if (local_)
    history_.AddFirst(PointInTime{t->localPosition(), t->localRotation()});
  else
    history_.AddFirst(PointInTime{t->position(), t->rotation()});
  if (ParticleSystem* ps = Particles.get(); ps && ps->isPaused()) ps->Play();
}

void ReTime::FixedUpdate() {
  if (driver_) {
    // Stepped by its driver: it leaves the frame loop's physics-step pass for good.
    Component::FixedUpdate();
    return;
  }
  const double step = Time::fixedDeltaTime();
  StepOnce(step);
  // By index: a rewind that ends here may end others, never adds or removes one.
  for (std::size_t i = 0; i < driven_.size(); ++i) {
    ReTime* r = driven_[i];
    // What the frame loop asks of a component before its turn: started, enabled, active.
    if (r->initialized_ && r->enabled() && !r->IsDestroyRequested() && r->gameObject()->activeInHierarchy())
      r->StepOnce(step);
  }
}

void ReTime::Record() { RecordAt(Time::fixedDeltaTime()); }

void ReTime::Rewind() {
  // The step that applies the last sample leaves the history empty, and the rewind ends one step
  // later: 251 samples take 251 steps and the 252nd stops.
  if (!PointsInTime || history_.Empty()) {
    StopRewind();
    return;
  }
  const PointInTime& p = history_.First();
  Transform* t = transform();
  if (local_) {
    t->SetLocalPosition(p.position);
    t->SetLocalRotation(p.rotation);
  } else {
    t->SetPositionAndRotation(p.position, p.rotation);
  }
  history_.RemoveFirst();
}

void ReTime::AddParticleRewinders(GameObject& go) {
  auto add = [](GameObject& o) {
    if (o.GetComponent<ParticleSystem>() && !o.GetComponent<ReTimeParticles>()) o.AddComponent<ReTimeParticles>();
  };
  add(go);
  for (Transform* child : go.transform()->children()) add(*child->gameObject());
}

// --- particles -------------------------------------------------------------------------------

void ReTimeParticles::OnEnable() {
  if (!Particles) Particles = GetComponent<ParticleSystem>();
}

void ReTimeParticles::Update() {
  if (!CoreReTime) CoreReTime = GetComponent<ReTime>();
  ParticleSystem* ps = Particles.get();
  if (!ps) return;
  const float dt = Time::deltaTime();
  const bool loops = ps->main.loop;
  if (loops) {
    const float playback = ps->time();
    if (init) {
      t = ps->main.duration;
      // stop is a latch that counts each pass once: with a duration of 2, a playback time of 1.95
      // counts the loop, and further frames near the end are ignored until playback is back below
      // 1.9.
      if (t - playback <= 0.1f) {
        if (!stop) {
          MaxTime = t;
          stop = true;
          ++PSLoops;
        }
      } else {
        stop = false;
      }
    }
  }
  ReTime* core = CoreReTime.get();
  if (core && core->isRewinding) {
    PlaybackTime = ps->time();
    // Dead time is paid back first: a one-shot effect that had been dead for 2 s stays untouched
    // for about 2 s of rewinding before it is simulated backwards.
    PassedTime -= dt;
    ps->Stop();
    init = false;
    if (loops) {
      // At the start of a pass the playback jumps to the end of the previous one, using up one
      // counted loop. With none left it stays clamped at 0.
      if (PSLoops > 0 && PlaybackTime <= ResettingPoint) {
        PlaybackTime = MaxTime;
        --PSLoops;
      }
      ps->Simulate(std::max(0.f, PlaybackTime - dt), true, true);
    } else if (PassedTime <= 0.f) {
      ps->Simulate(std::max(0.f, PlaybackTime - dt), true, true);
    }
  } else {
    init = true;
    if (!ps->IsAlive()) PassedTime += dt;
    if (loops) LoopingTime += dt;
  }
}
