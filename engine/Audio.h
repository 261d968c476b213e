// Sound: clips, audio sources on OpenAL Soft, the sound manager's mute switches and the library of
// clips made by our synthesiser (Synth.h).
//
// Audio::Init(silent) picks the backend once: OpenAL on the default device, or the silent backend
// (headless runs, tests, machines without a device). The silent backend keeps every source's state
// as if it played: a non-looping source reports isPlaying() until its clip has run through
// (clip length / pitch, in scaled game time), a looping one until it is stopped. Nothing is heard.
// Without Init the silent backend is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Object.h"

namespace engine {

// Mono 16-bit PCM at a sample rate.
class AudioClip {
 public:
  AudioClip(std::string name, int sampleRate, std::vector<int16_t> samples);
  ~AudioClip();
  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  const std::string& name() const { return name_; }
  int frequency() const { return sampleRate_; }
  int samplesCount() const { return int(samples_.size()); }
  const std::vector<int16_t>& samples() const { return samples_; }
  float length() const { return sampleRate_ > 0 ? float(samples_.size()) / float(sampleRate_) : 0.f; }

  // Reads a PCM WAV file with 16-bit samples (several channels are mixed down to mono). A file we
  // cannot read is reported once, naming the file and what is wrong, and gives nullptr.
  static std::shared_ptr<AudioClip> LoadWav(const std::filesystem::path& path);
  // Writes the clip as a mono 16-bit PCM WAV file; false (logged) on failure.
  bool SaveWav(const std::filesystem::path& path) const;

 private:
  std::string name_;
  int sampleRate_;
  std::vector<int16_t> samples_;
};

enum class AudioChannel { Effects, Music };

namespace detail {
struct Voice;
}

class AudioSource : public Component {
 public:
  std::shared_ptr<AudioClip> clip;
  float volume = 1.f;  // 0..1
  float pitch = 1.f;   // playback rate; also raises or lowers the tone
  bool loop = false;
  bool playOnAwake = false;  // plays when the source is first enabled
  bool mute = false;
  AudioChannel channel = AudioChannel::Effects;

  AudioSource();
  ~AudioSource() override;

  // Plays `clip` from the start (restarting it if it already plays). Without a clip, nothing.
  void Play();
  void Stop();
  void Pause();
  void UnPause();
  bool isPlaying() const;
  // Seconds into the clip.
  float time() const;
  // Plays another clip once on top, without changing `clip`.
  void PlayOneShot(std::shared_ptr<AudioClip> oneShot, float volumeScale = 1.f);

  void OnEnable() override;
  void OnDisable() override;

 private:
  std::unique_ptr<detail::Voice> voice_;
  bool awoken_ = false;
};

// A sound fed piece by piece as it is decoded (a video's soundtrack): interleaved 16-bit samples,
// mono or stereo. It follows the player's switches on its channel; the silent backend drops it.
class AudioStream {
 public:
  AudioStream();
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  float volume = 1.f;
  AudioChannel channel = AudioChannel::Effects;
  // Heard even while the sound manager holds the game's sound (a video the game plays over it).
  bool ignoreHold = false;

  // Drops everything queued and sets the format.
  void Reset(int sampleRate, int channels);
  void Queue(const int16_t* samples, size_t count);
  void Play();
  void Pause();
  void Stop();
  bool isPlaying() const { return playing_; }
  // Samples handed to the stream since the last Reset (per channel).
  long long framesQueued() const { return framesQueued_; }

 private:
  struct Device;
  std::unique_ptr<Device> device_;
  int rate_ = 22050, channels_ = 1;
  bool playing_ = false, paused_ = false;
  long long framesQueued_ = 0;
  void Apply();
};

namespace Audio {
// Chooses the backend: silent, or OpenAL on the default device. A device that cannot be opened is
// reported in one message and the silent backend is used. Calling it again changes the backend.
void Init(bool silent);
// Stops every sound and closes the device.
void Shutdown();
bool IsSilent();
// A sound that belongs to no source (a feedback step, a UI click).
void PlayClip(std::shared_ptr<AudioClip> clip, float volume = 1.f, float pitch = 1.f,
              AudioChannel channel = AudioChannel::Effects);
// Voices playing now (sources and one-shots).
int PlayingCount();
}  // namespace Audio

// The switches the player sets in the settings: master, music and sound effects. They persist in
// the preferences store under kMasterKey, kMusicKey and kSfxKey (1 on, 0 off; on by default).
struct SoundManagerSettings {
  bool MasterOn = true;
  bool MusicOn = true;
  bool SfxOn = true;
};

class SoundManager {
 public:
  static constexpr const char* kMasterKey = "SoundManager_Master";
  static constexpr const char* kMusicKey = "SoundManager_Music";
  static constexpr const char* kSfxKey = "SoundManager_Sfx";

  static SoundManagerSettings Settings();
  static void MuteMaster() { Set(kMasterKey, false); }
  static void UnmuteMaster() { Set(kMasterKey, true); }
  static void MuteMusic() { Set(kMusicKey, false); }
  static void UnmuteMusic() { Set(kMusicKey, true); }
  static void MuteSfx() { Set(kSfxKey, false); }
  static void UnmuteSfx() { Set(kSfxKey, true); }
  // Holds every sound of the game for a while (a full-screen ad over it) like the master switch,
  // without touching the player's saved switch; streams marked ignoreHold are still heard. Holds
  // count: each HoldMaster(true) is ended by one HoldMaster(false).
  static void HoldMaster(bool held);
  static bool MasterHeld();
  // Whether a sound of the channel is heard with the current switches.
  static bool IsAudible(AudioChannel channel);

 private:
  static void Set(const char* key, bool on);
};

// Our clips, synthesised once on first use and kept: "bounce", "takeoff", "thud1", "thud2",
// "thud3", "wind" (loop), "cheer", "boo", "click", "menu_music" (loop), "gameover_music".
namespace Clips {
// An unknown name is logged and gives nullptr.
std::shared_ptr<AudioClip> Get(const std::string& name);
std::vector<std::string> Names();
}  // namespace Clips

// Advances the sources (silent backend) and applies volume, pitch and the mute switches.
class AudioSystem final : public System {
 public:
  static AudioSystem& Get();
  ~AudioSystem() override;
  void Animate(float dt) override;
  int Order() const override { return 50; }
};

}  // namespace engine
