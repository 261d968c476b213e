// Audio clips, WAV files, sources and the two backends (OpenAL Soft and silent).
#include "engine/Audio.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Time.h"

namespace engine {

namespace detail {
// The playback state of one sound. An AudioSource owns its voice and reuses it for every Play; a
// one-shot's voice belongs to the backend. While paused, `playing` stays true, so code that wants
// to know whether a sound is running has to look at both flags.
struct Voice {
  AudioSource* owner = nullptr;  // null for a one-shot
  std::shared_ptr<AudioClip> clip;
  float volume = 1.f;
  float pitch = 1.f;
  bool loop = false;
  bool mute = false;
  AudioChannel channel = AudioChannel::Effects;
  bool playing = false;
  bool paused = false;
  double position = 0.0;  // seconds into the clip (silent backend)
  ALuint source = 0;
};
}  // namespace detail

namespace {

using detail::Voice;

// Process-wide sound state shared by voices, clips and streams. `voices` holds plain pointers, so
// a voice must be unregistered before it is destroyed. `buffers` is keyed by clip address and
// filled on a clip's first real playback; 0 marks a clip the device refused.
struct Backend {
  bool silent = true;
  int masterHolds = 0;  // temporary holds of every sound (not saved)
  int generation = 0;  // changes whenever the device is opened or closed
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::unordered_map<const AudioClip*, ALuint> buffers;
  std::vector<Voice*> voices;                       // every voice, sources' and one-shots'
  std::vector<std::unique_ptr<Voice>> oneShots;
  std::vector<std::unique_ptr<Voice>> spareOneShots;  // finished ones, kept for the next sounds
};

// Kept for the whole process: clips held in static caches may be destroyed after everything else.
Backend& B() {
  static Backend* b = new Backend;
  return *b;
}

// True only once Init has finished with a working context. It is false on the silent backend,
// where voices keep time by themselves.
bool Real() { return !B().silent && B().context; }

ALuint BufferOf(const AudioClip& clip) {
  auto& buffers = B().buffers;
  if (auto it = buffers.find(&clip); it != buffers.end()) return it->second;
  ALuint buf = 0;
  alGenBuffers(1, &buf);
  alBufferData(buf, AL_FORMAT_MONO16, clip.samples().data(), ALsizei(clip.samples().size() * sizeof(int16_t)),
               clip.frequency());
  // A refusal is stored as 0 as well, so the error is logged once and later plays of the clip
  // don't try the upload again until the buffers are cleared.
  if (alGetError() != AL_NO_ERROR) {
    Log::Error("Audio: clip '{}' could not be handed to the sound device", clip.name());
    if (buf) alDeleteBuffers(1, &buf);
    buf = 0;
  }
  buffers.emplace(&clip, buf);
  return buf;
}

// A sound that is switched off, held or muted gets gain 0 instead of being stopped, so its
// position moves on and it comes back in the right place. The master switch, the holds, the
// channel's own switch and the mute must all allow it; volume 1.5 is cut to 1.
float GainOf(const Voice& v, const SoundManagerSettings& s) {
  bool on = s.MasterOn && B().masterHolds == 0 && (v.channel == AudioChannel::Music ? s.MusicOn : s.SfxOn) && !v.mute;
  return on ? std::clamp(v.volume, 0.f, 1.f) : 0.f;
}

// OpenAL accepts only pitches above zero, so 0 or a negative pitch plays at 0.01 on the device.
float AlPitch(float p) { return std::clamp(p, 0.01f, 4.f); }

// Copies the source's public fields into its voice, which is how changes made during playback
// reach the sound on the next audio pass. One-shots have no owner and keep the values they were
// started with.
void PullFromOwner(Voice& v) {
  if (!v.owner) return;
  v.volume = v.owner->volume;
  v.pitch = v.owner->pitch;
  v.loop = v.owner->loop;
  v.mute = v.owner->mute;
  v.channel = v.owner->channel;
}

void ApplyToAl(Voice& v, const SoundManagerSettings& s) {
  if (!Real() || !v.source) return;
  alSourcef(v.source, AL_GAIN, GainOf(v, s));
  alSourcef(v.source, AL_PITCH, AlPitch(v.pitch));
  alSourcei(v.source, AL_LOOPING, v.loop ? AL_TRUE : AL_FALSE);
}

// Detaches the buffer before the source goes, since OpenAL won't delete a buffer that is still
// attached to a source. Without a context only the name is forgotten.
void ReleaseAl(Voice& v) {
  if (v.source && B().context) {
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, 0);
    alDeleteSources(1, &v.source);
  }
  v.source = 0;
}

void Register(Voice* v) {
  // The returned system is not used; the call is made for its effect on the engine, and skipped
  // when no engine is running.
  if (Engine* e = Engine::TryGet()) e->GetSystem<AudioSystem>();
  auto& vs = B().voices;
  // Play on a source that is already registered comes through here again, so duplicates are
  // filtered out: a doubled entry would advance the voice twice per pass.
  if (std::find(vs.begin(), vs.end(), v) == vs.end()) vs.push_back(v);
}

void Unregister(Voice* v) { std::erase(B().voices, v); }

// Starts the voice's clip from the beginning, also when it is already playing. `v.clip` must be
// set. The bookkeeping comes first and is all the silent backend needs; the rest drives the
// device.
void StartVoice(Voice& v) {
  v.playing = true;
  v.paused = false;
  v.position = 0.0;
  Register(&v);
  if (!Real()) return;
  ALuint buf = BufferOf(*v.clip);
  if (!buf) return;
  if (!v.source) {
    alGenSources(1, &v.source);
    if (alGetError() != AL_NO_ERROR) {
      v.source = 0;
      return;
    }
  }
  // OpenAL refuses a new buffer on a source that is playing or paused, so the source is stopped
  // before the clip is attached.
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, ALint(buf));
  // Gain, pitch and looping are set before the start, so not even the first moments sound with the
  // values of an earlier use.
  ApplyToAl(v, SoundManager::Settings());
  alSourcePlay(v.source);
}

void StopVoice(Voice& v) {
  v.playing = false;
  v.paused = false;
  v.position = 0.0;
  if (Real() && v.source) alSourceStop(v.source);
}

// Reads the device's state back: a finished non-looping sound is no longer playing.
bool VoicePlaying(Voice& v) {
  if (!v.playing || v.paused) return false;
  if (Real()) {
    if (!v.source) return false;  // the device refused the clip: nothing plays
    ALint state = AL_STOPPED;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    // Clearing the flag here makes the end of a sound stick: later calls return early without
    // asking the device.
    if (state == AL_STOPPED || state == AL_INITIAL) v.playing = false;
  }
  return v.playing;
}

// Silences and forgets all device objects, which needs the context still open: call it before
// CloseDevice. Voices of sources stay registered, stopped and without a device source, and can be
// played again later.
void StopEverything() {
  for (Voice* v : B().voices) {
    StopVoice(*v);
    ReleaseAl(*v);
  }
  // The pointers to one-shots leave the list before the one-shots themselves are destroyed on the
  // next line. Clearing those may destroy clips, whose destructors remove their own entries from
  // `buffers`.
  std::erase_if(B().voices, [](Voice* v) { return v->owner == nullptr; });
  B().oneShots.clear();
  if (B().context)
    for (auto& [clip, buf] : B().buffers)
      if (buf) alDeleteBuffers(1, &buf);
  B().buffers.clear();
}

// The context goes before its device, and is made non-current before it is destroyed. Copes with a
// half-finished setup, as when Init has a device but no context.
void CloseDevice() {
  Backend& b = B();
  if (b.context) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(b.context);
    b.context = nullptr;
  }
  if (b.device) {
    alcCloseDevice(b.device);
    b.device = nullptr;
  }
}

// --- WAV -----------------------------------------------------------------------------------------

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Little-endian whatever the machine: the bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char(v >> 8));
}

constexpr std::uintmax_t kMaxWavBytes = 64u * 1024u * 1024u;

// The sound libraries print their own probing errors (ALSA, OpenAL Soft) straight to stderr when
// there is no device; we say it once ourselves. BOUNDLE_AUDIO_DEBUG=1 keeps their output.
ALCdevice* OpenDefaultDeviceQuietly() {
  const char* debug = std::getenv("BOUNDLE_AUDIO_DEBUG");
  if (debug && *debug && std::strcmp(debug, "0") != 0) return alcOpenDevice(nullptr);
  // Pushes out text already waiting, so that our own earlier messages don't end up in /dev/null.
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY);
  // If either descriptor is missing, the one that was obtained is closed and the device is opened
  // with its messages showing.
  if (saved < 0 || null < 0) {
    if (saved >= 0) close(saved);
    if (null >= 0) close(null);
    return alcOpenDevice(nullptr);
  }
  dup2(null, STDERR_FILENO);
  close(null);
  ALCdevice* d = alcOpenDevice(nullptr);
  // Flushed while stderr still points to /dev/null, so buffered library output is dropped before
  // the real stderr is put back.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return d;
}

}  // namespace

// --- clips ---------------------------------------------------------------------------------------

AudioClip::AudioClip(std::string name, int sampleRate, std::vector<int16_t> samples)
    : name_(std::move(name)), sampleRate_(sampleRate > 0 ? sampleRate : 22050), samples_(std::move(samples)) {}

// The entry has to go with the clip: a later clip allocated at the same address would otherwise be
// given this one's sound. After the device has closed the map is already empty.
AudioClip::~AudioClip() {
  auto& buffers = B().buffers;
  if (auto it = buffers.find(this); it != buffers.end()) {
    if (it->second && B().context) alDeleteBuffers(1, &it->second);
    buffers.erase(it);
  }
}

// Reads 16-bit PCM with 1 to 8 channels and mixes it down to mono. Chunks are gathered first and
// judged after the loop, so their order doesn't matter and unknown ones are skipped. Each failure
// is logged with its reason and returns null.
std::shared_ptr<AudioClip> AudioClip::LoadWav(const std::filesystem::path& path) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<AudioClip> {
    Log::Error("Cannot read the WAV file '{}': {}", path.string(), why);
    return nullptr;
  };
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("the file cannot be opened (" + ec.message() + ")");
  if (size > kMaxWavBytes) return fail("the file is larger than 64 MB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the file cannot be opened");
  std::vector<unsigned char> data(size);
  if (size && !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size))) return fail("the file cannot be read");
  if (size < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0)
    return fail("it is not a RIFF/WAVE file");

  bool haveFmt = false;
  uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
  const unsigned char* pcm = nullptr;
  size_t pcmBytes = 0;
  size_t pos = 12;
  while (pos + 8 <= data.size()) {
    const unsigned char* h = data.data() + pos;
    uint32_t len = Le32(h + 4);
    size_t body = pos + 8;
    // Compared by subtraction, so a huge length can't wrap around; the loop condition guarantees
    // that `body` is not past the end.
    if (len > data.size() - body) {
      if (std::memcmp(h, "data", 4) == 0) return fail("the sound data is cut short");
      return fail("a chunk runs past the end of the file");
    }
    if (std::memcmp(h, "fmt ", 4) == 0) {
      if (len < 16) return fail("the format chunk is too short");
      const unsigned char* f = data.data() + body;
      format = Le16(f);
      channels = Le16(f + 2);
      rate = Le32(f + 4);
      blockAlign = Le16(f + 12);
      bits = Le16(f + 14);
      // The extensible format keeps the real tag in the first two bytes of its sub-format field,
      // 24 bytes into the chunk, hence the minimum length of 26.
      if (format == 0xFFFE && len >= 26) format = Le16(f + 24);  // extensible: the sub-format's tag
      haveFmt = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      pcm = data.data() + body;
      pcmBytes = len;
    }
    // RIFF chunks are padded to an even size and the length leaves the padding out: a chunk of 5
    // bytes takes up 6.
    pos = body + len + (len & 1u);
  }
  if (!haveFmt) return fail("there is no format chunk");
  if (format != 1) return fail("only uncompressed PCM is supported (format tag " + std::to_string(format) + ")");
  if (bits != 16) return fail("only 16-bit samples are supported (this file has " + std::to_string(bits) + ")");
  if (channels < 1 || channels > 8) return fail("unsupported channel count " + std::to_string(channels));
  if (rate < 1000 || rate > 384000) return fail("implausible sample rate " + std::to_string(rate));
  // The mixing loop steps by `blockAlign` and reads two bytes per channel, so the two must agree:
  // 4 for stereo.
  if (blockAlign != channels * 2) return fail("the block alignment does not match the channels");
  if (!pcm) return fail("there is no sound data");

  // An incomplete last frame is dropped: 10 bytes of stereo make 2 frames.
  size_t frames = pcmBytes / blockAlign;
  std::vector<int16_t> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += int16_t(Le16(pcm + i * blockAlign + size_t(c) * 2));
    // The average of the channels, rounded towards zero: 100 and 201 give 150. Summing in an int
    // leaves room for eight full-scale channels.
    mono[i] = int16_t(sum / channels);
  }
  return std::make_shared<AudioClip>(path.stem().string(), int(rate), std::move(mono));
}

bool AudioClip::SaveWav(const std::filesystem::path& path) const {
  std::string s;
  uint32_t bytes = uint32_t(samples_.size() * 2);
  s += "RIFF";
  // The RIFF size counts everything after itself: 4 bytes of "WAVE", 24 of format chunk and 8 of
  // data header, then the samples. 100 samples give 236, in a file of 244 bytes.
  Put32(s, 36 + bytes);
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, 1);
  Put16(s, 1);
  Put32(s, uint32_t(sampleRate_));
  Put32(s, uint32_t(sampleRate_) * 2);
  Put16(s, 2);
  Put16(s, 16);
  s += "data";
  Put32(s, bytes);
  for (int16_t v : samples_) Put16(s, uint16_t(v));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(s.data(), std::streamsize(s.size()))) {
    Log::Error("Cannot write the WAV file '{}'", path.string());
    return false;
  }
  return true;
}

// --- sources -------------------------------------------------------------------------------------

// The voice is made with the source, not at its first Play in the middle of a frame.
AudioSource::AudioSource() : voice_(std::make_unique<Voice>()) { voice_->owner = this; }

// Runs in this order because the backend's list points at the voice, which is destroyed with the
// source right after.
AudioSource::~AudioSource() {
  if (voice_) {
    ReleaseAl(*voice_);
    Unregister(voice_.get());
  }
}

void AudioSource::Play() {
  if (!clip) return;
  // A source that sits on no game object has no enabled state to respect and may play.
  if (gameObject() && !isActiveAndEnabled()) {
    Log::Warning("Cannot play the disabled audio source on '{}'", gameObject()->name());
    return;
  }
  // The voice holds its own reference, so assigning another `clip` during playback changes nothing
  // until the next Play.
  voice_->clip = clip;
  PullFromOwner(*voice_);
  StartVoice(*voice_);
}

void AudioSource::Stop() {
  if (voice_) StopVoice(*voice_);
}

void AudioSource::Pause() {
  if (!voice_ || !voice_->playing) return;
  voice_->paused = true;
  if (Real() && voice_->source) alSourcePause(voice_->source);
}

void AudioSource::UnPause() {
  if (!voice_ || !voice_->playing || !voice_->paused) return;
  voice_->paused = false;
  if (Real() && voice_->source) alSourcePlay(voice_->source);
}

bool AudioSource::isPlaying() const { return voice_ && VoicePlaying(*voice_); }

// Seconds into the clip, 0 when stopped. The device reports its own offset; the silent backend
// uses the position that the audio pass advances. A paused sound keeps its place.
float AudioSource::time() const {
  if (!voice_ || !voice_->playing) return 0.f;
  if (Real() && voice_->source) {
    ALfloat sec = 0.f;
    alGetSourcef(voice_->source, AL_SEC_OFFSET, &sec);
    return sec;
  }
  return float(voice_->position);
}

// The volume, pitch and channel are taken now; later changes to this source, or its Stop, don't
// touch the one-shot.
void AudioSource::PlayOneShot(std::shared_ptr<AudioClip> oneShot, float volumeScale) {
  if (!oneShot) return;
  if (!isActiveAndEnabled()) {
    Log::Warning("Cannot play the disabled audio source on '{}'", gameObject()->name());
    return;
  }
  Audio::PlayClip(std::move(oneShot), volume * volumeScale, pitch, channel);
}

// Runs on each enabling, so a source with `playOnAwake` starts over from the beginning whenever it
// is switched back on.
void AudioSource::OnEnable() {
  if (playOnAwake) Play();
}

void AudioSource::OnDisable() { Stop(); }

// --- backend -------------------------------------------------------------------------------------

namespace Audio {

// May be called again to switch backends: all sounds stop and the old device closes first. The
// backend counts as silent until the very last step, so any early return leaves a working silent
// one.
void Init(bool silent) {
  Backend& b = B();
  StopEverything();
  CloseDevice();
  // Tells streams that the OpenAL names they hold belong to a device that is gone.
  ++b.generation;
  b.silent = true;
  if (silent) return;
  b.device = OpenDefaultDeviceQuietly();
  if (!b.device) {
    Log::Warning("No audio device could be opened: the game goes on without sound");
    return;
  }
  b.context = alcCreateContext(b.device, nullptr);
  if (!b.context || !alcMakeContextCurrent(b.context)) {
    Log::Warning("The audio device could not be set up: the game goes on without sound");
    CloseDevice();
    return;
  }
  b.silent = false;
  Log::Info("Audio: playing on '{}'", alcGetString(b.device, ALC_DEVICE_SPECIFIER));
}

void Shutdown() {
  StopEverything();
  CloseDevice();
  ++B().generation;
  B().silent = true;
}

bool IsSilent() { return !Real(); }

void PlayClip(std::shared_ptr<AudioClip> clip, float volume, float pitch, AudioChannel channel) {
  if (!clip) return;
  auto& spare = B().spareOneShots;
  std::unique_ptr<Voice> v;
  if (spare.empty()) {
    v = std::make_unique<Voice>();
  } else {
    // A spare voice gave up its device source when it finished, so resetting it to defaults loses
    // nothing.
    v = std::move(spare.back());
    spare.pop_back();
    *v = Voice{};
  }
  v->clip = std::move(clip);
  v->volume = volume;
  v->pitch = pitch;
  v->channel = channel;
  StartVoice(*v);
  B().oneShots.push_back(std::move(v));
}

int PlayingCount() {
  int n = 0;
  for (Voice* v : B().voices)
    if (VoicePlaying(*v)) ++n;
  return n;
}

}  // namespace Audio

// --- sound manager -------------------------------------------------------------------------------

namespace {
// The keys as strings made once: reading the switches every frame builds nothing. The values
// themselves are read from the store each time, so a store swapped in, cleared or written
// directly is followed at once.
struct SwitchKeys {
  std::string master{SoundManager::kMasterKey};
  std::string music{SoundManager::kMusicKey};
  std::string sfx{SoundManager::kSfxKey};
};
const SwitchKeys& Keys() {
  static const SwitchKeys* keys = new SwitchKeys;  // kept for the whole process, like the backend
  return *keys;
}
}  // namespace

// A switch that was never stored counts as on.
SoundManagerSettings SoundManager::Settings() {
  const SwitchKeys& k = Keys();
  const PrefsStore& store = PlayerPrefs::Store();
  SoundManagerSettings s;
  s.MasterOn = store.GetInt(k.master, 1) != 0;
  s.MusicOn = store.GetInt(k.music, 1) != 0;
  s.SfxOn = store.GetInt(k.sfx, 1) != 0;
  return s;
}

bool SoundManager::IsAudible(AudioChannel channel) {
  SoundManagerSettings s = Settings();
  // The same rule as GainOf, without the mute and volume of a single voice.
  return s.MasterOn && B().masterHolds == 0 && (channel == AudioChannel::Music ? s.MusicOn : s.SfxOn);
}

void SoundManager::Set(const char* key, bool on) {
  PlayerPrefs::SetInt(key, on ? 1 : 0);
  PlayerPrefs::Save();
  // Applied at once, not only on the next frame.
  SoundManagerSettings s = Settings();
  for (Voice* v : B().voices) ApplyToAl(*v, s);
}

void SoundManager::HoldMaster(bool held) {
  int& holds = B().masterHolds;
  // Holds are counted, so overlapping ones work: after two holds and one release the sound is
  // still held. A release too many stays at 0.
  holds = held ? holds + 1 : std::max(0, holds - 1);
  SoundManagerSettings s = Settings();
  for (Voice* v : B().voices) ApplyToAl(*v, s);
}

bool SoundManager::MasterHeld() { return B().masterHolds > 0; }

// --- streams -------------------------------------------------------------------------------------

struct AudioStream::Device {
  ALuint source = 0;
  int generation = -1;
  std::vector<ALuint> spare;
};

AudioStream::AudioStream() : device_(std::make_unique<Device>()) {}

AudioStream::~AudioStream() {
  Stop();
  Device& d = *device_;
  // With another generation the names died with their device, and in the current one the same
  // numbers could belong to other sounds, so nothing is deleted.
  if (d.generation == B().generation && B().context) {
    if (d.source) {
      alSourceStop(d.source);
      ALint queued = 0;
      alGetSourcei(d.source, AL_BUFFERS_QUEUED, &queued);
      std::vector<ALuint> bufs(size_t(std::max(queued, 0)));
      if (!bufs.empty()) alSourceUnqueueBuffers(d.source, ALsizei(bufs.size()), bufs.data());
      if (!bufs.empty()) alDeleteBuffers(ALsizei(bufs.size()), bufs.data());
      alDeleteSources(1, &d.source);
    }
    if (!d.spare.empty()) alDeleteBuffers(ALsizei(d.spare.size()), d.spare.data());
  }
}

// Stops first, so that no buffer of the old format is left playing. Any channel count but 2 is
// treated as mono.
void AudioStream::Reset(int sampleRate, int channels) {
  Stop();
  rate_ = sampleRate > 0 ? sampleRate : 22050;
  channels_ = channels == 2 ? 2 : 1;
  framesQueued_ = 0;
}

// Streams are not among the backend's voices, so the switches reach them through here, on each
// Queue and Play. With `ignoreHold` a stream is heard through a master hold, but still obeys the
// saved switches.
void AudioStream::Apply() {
  Device& d = *device_;
  if (!Real() || !d.source || d.generation != B().generation) return;
  SoundManagerSettings s = SoundManager::Settings();
  bool on = s.MasterOn && (ignoreHold || B().masterHolds == 0) && (channel == AudioChannel::Music ? s.MusicOn : s.SfxOn);
  alSourcef(d.source, AL_GAIN, on ? std::clamp(volume, 0.f, 1.f) : 0.f);
}

// `count` is in samples, not frames: 1024 stereo samples are 512 frames. Frames are counted on the
// silent backend too. Queuing doesn't start a stream that was never played or is paused.
void AudioStream::Queue(const int16_t* samples, size_t count) {
  if (!samples || count == 0) return;
  framesQueued_ += (long long)(count / size_t(channels_));
  if (!Real()) return;
  Device& d = *device_;
  // The device was opened anew since the last Queue: the old names are dropped without deleting
  // them, because they went with their context.
  if (d.generation != B().generation) {
    d = Device{};
    d.generation = B().generation;
  }
  if (!d.source) {
    alGenSources(1, &d.source);
    if (alGetError() != AL_NO_ERROR) {
      d.source = 0;
      return;
    }
  }
  ALint processed = 0;
  alGetSourcei(d.source, AL_BUFFERS_PROCESSED, &processed);
  // Played buffers are taken off before the restart below; a stopped source begins again at the
  // first buffer still queued and would repeat them.
  while (processed-- > 0) {
    ALuint b = 0;
    alSourceUnqueueBuffers(d.source, 1, &b);
    if (b) d.spare.push_back(b);
  }
  ALuint buf = 0;
  if (!d.spare.empty()) {
    buf = d.spare.back();
    d.spare.pop_back();
  } else {
    alGenBuffers(1, &buf);
  }
  // The size is rounded down to whole frames: 1025 stereo samples hand over 1024, or 2048 bytes.
  alBufferData(buf, channels_ == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples,
               ALsizei((count / size_t(channels_)) * size_t(channels_) * sizeof(int16_t)), rate_);
  alSourceQueueBuffers(d.source, 1, &buf);
  Apply();
  if (playing_ && !paused_) {
    // Restarts after running dry (a frame that took long).
    ALint state = AL_STOPPED;
    alGetSourcei(d.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) alSourcePlay(d.source);
  }
}

// With nothing queued yet this only sets the flags, and the first Queue then starts the source.
void AudioStream::Play() {
  playing_ = true;
  paused_ = false;
  Device& d = *device_;
  if (Real() && d.source && d.generation == B().generation) {
    Apply();
    alSourcePlay(d.source);
  }
}

void AudioStream::Pause() {
  paused_ = true;
  Device& d = *device_;
  if (Real() && d.source && d.generation == B().generation) alSourcePause(d.source);
}

void AudioStream::Stop() {
  playing_ = false;
  paused_ = false;
  Device& d = *device_;
  if (Real() && d.source && d.generation == B().generation) {
    // Stopping a playing or paused source marks its whole queue as processed, which OpenAL
    // requires before buffers can be unqueued. They go to the spares for the next Queue.
    alSourceStop(d.source);
    ALint queued = 0;
    alGetSourcei(d.source, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
      ALuint b = 0;
      alSourceUnqueueBuffers(d.source, 1, &b);
      if (b) d.spare.push_back(b);
    }
  }
}

// --- the audio pass ------------------------------------------------------------------------------

AudioSystem& AudioSystem::Get() { return Engine::Get().GetSystem<AudioSystem>(); }

AudioSystem::~AudioSystem() {
  // One-shots belong to the engine that played them (their sources went with its scenes); the
  // device stays open for the next engine.
  for (auto& v : B().oneShots) {
    // Release and unregister come before the clear below, as the backend outlives this system and
    // would keep pointers to destroyed voices.
    ReleaseAl(*v);
    Unregister(v.get());
  }
  B().oneShots.clear();
}

// Refreshes each playing voice, then clears out finished one-shots. On a real device it passes on
// the owner's settings and lets the device decide what has ended; on the silent backend it moves
// the positions itself, so sounds end there too.
void AudioSystem::Animate(float dt) {
  Backend& b = B();
  if (b.voices.empty()) return;
  const bool real = Real();
  // Only the device needs the switches each frame; the silent backend keeps no gain.
  const SoundManagerSettings s = real ? SoundManager::Settings() : SoundManagerSettings{};
  for (Voice* v : b.voices) {
    if (!v->playing) continue;
    PullFromOwner(*v);
    if (real) {
      ApplyToAl(*v, s);
      // Called for its side effect: it clears `playing` once the device has finished the sound.
      VoicePlaying(*v);
      continue;
    }
    if (v->paused) continue;
    // Clip time runs at the pitch: 0.5 s at pitch 2 advances 1 s. A negative pitch stands still
    // and never runs backwards.
    v->position += double(dt) * double(std::max(0.f, v->pitch));
    double len = v->clip ? double(v->clip->length()) : 0.0;
    if (v->position >= len) {
      // Keeps the overshoot, so loops don't drift: 2.3 s into a 2 s clip becomes 0.3. A loop of
      // length zero is stopped instead, since fmod by zero gives no number.
      if (v->loop && len > 0.0) v->position = std::fmod(v->position, len);
      else StopVoice(*v);
    }
  }
  // One-shots that finished are let go.
  for (auto it = b.oneShots.begin(); it != b.oneShots.end();) {
    if (!VoicePlaying(**it)) {
      // The device source lets go of the buffer before the clip reference is dropped; if that was
      // the last one, the clip's destructor deletes the buffer.
      ReleaseAl(**it);
      Unregister(it->get());
      (*it)->clip.reset();
      // At most 64 finished voices are kept for reuse; beyond that, the erase below destroys the
      // voice.
      if (b.spareOneShots.size() < 64) b.spareOneShots.push_back(std::move(*it));
      it = b.oneShots.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace engine
