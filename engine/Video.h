// Video: Ogg files with a Theora picture stream and an optional Vorbis sound stream, read from
// disk a few kilobytes at a time while they play (never loaded whole), decoded into a Texture
// that the UI shows, their sound streamed to the audio device.
//
// A file that is not such a clip, or that is damaged on the way, is reported once in the log
// (naming the file and what is wrong) and the player stops as if the clip had no more frames;
// nothing throws and nothing crashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Texture.h"

namespace engine {

class AudioStream;

// Reads one clip frame by frame.
class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Opens the file and reads the stream headers. false with the reason on a file that cannot be
  // read or holds no Theora picture stream.
  bool Open(const std::filesystem::path& path, std::string* why);
  bool isOpen() const;
  // Picture size (the displayed region), frames per second.
  int width() const;
  int height() const;
  double fps() const;
  bool hasAudio() const;
  int audioRate() const;
  int audioChannels() const;

  // Decodes the next picture. With `rgba` it is converted into it (width*height*4, rows top
  // first); without, only decoded (skipped frames still have to be decoded). false at the end of
  // the clip, or on damage (then *why says what is wrong).
  bool NextFrame(std::vector<uint8_t>* rgba, double* time, std::string* why);
  // Sound decoded while reading so far, interleaved 16-bit samples; moved out.
  void TakeAudio(std::vector<int16_t>& out);
  bool damaged() const;
  // Bytes read from the file so far.
  uint64_t bytesRead() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Plays a clip into targetTexture. Prepare() opens it; prepareCompleted follows in the next
// frame (errorReceived instead when it cannot be opened). Play() starts it, from the first
// frame; loopPointReached is raised when the last frame has been shown for its time (the clip
// then stops, or starts again when looping). Time runs on real time, unaffected by the game's
// time scale, unless useGameTime is set.
class VideoPlayer : public Component {
 public:
  std::string url;  // a file path
  bool playOnAwake = false;
  bool isLooping = false;
  bool useGameTime = false;
  bool audio = true;        // play the clip's sound
  float volume = 1.f;
  // The sound bypasses the game's temporary sound holds (it still follows the player's switches).
  bool audioIgnoresHold = true;
  std::shared_ptr<Texture> targetTexture = std::make_shared<Texture>();

  Callback<VideoPlayer*> prepareCompleted;
  Callback<VideoPlayer*> loopPointReached;
  Callback<VideoPlayer*, std::string> errorReceived;

  VideoPlayer();
  ~VideoPlayer() override;

  void Prepare();
  void Play();
  void Pause();
  void Stop();
  bool isPrepared() const { return prepared_; }
  bool isPlaying() const { return playing_; }
  // Seconds into the clip, and the index of the frame shown (-1 before the first).
  double time() const { return clock_; }
  long frame() const { return frame_; }
  int width() const;
  int height() const;
  // Real seconds spent decoding, over the frames decoded (for measurements).
  double decodeSeconds() const { return decodeSeconds_; }
  long framesDecoded() const { return framesDecoded_; }

  void Start() override;
  void Update() override;
  void OnDisable() override;

 private:
  bool Open();
  void Fail(const std::string& why);
  void PumpAudio();
  std::unique_ptr<VideoDecoder> decoder_;
  std::unique_ptr<AudioStream> sound_;
  std::vector<int16_t> pcm_;
  std::string openedUrl_;
  bool prepared_ = false, preparePending_ = false, playing_ = false, paused_ = false, ended_ = false;
  double clock_ = 0.0, nextFrameTime_ = 0.0, lastFrameTime_ = 0.0;
  long frame_ = -1;
  long long startedFrame_ = -1;
  double decodeSeconds_ = 0.0;
  long framesDecoded_ = 0;
};

}  // namespace engine
