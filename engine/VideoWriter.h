// Writes an Ogg clip: a Theora picture stream from RGBA frames and, optionally, a Vorbis sound
// stream. Used by our clip recorder; the pages of both streams are interleaved in time order so
// that a player reading the file front to back has the sound with its pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace engine {

class VideoWriter {
 public:
  struct Options {
    int width = 0, height = 0;  // picture size in pixels
    int fps = 30;
    int quality = 32;           // Theora quality 0..63
    int audioRate = 22050;
    int audioChannels = 1;      // 0: no sound stream
    float audioQuality = 0.1f;  // Vorbis quality -0.1..1
  };

  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool Open(const std::filesystem::path& path, const Options& options, std::string* why);
  // One picture, rows top first, `stride` bytes apart (4 * width when 0).
  bool AddFrame(const uint8_t* rgba, int stride = 0);
  // Interleaved samples for the sound stream, to be heard from the time already written on.
  bool AddAudio(const int16_t* samples, size_t frames);
  // Writes the end of both streams; false when writing failed at any point.
  bool Close();
  long framesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace engine
