// An RGBA picture in memory that the UI can show (RawImage) and a video player writes into. The
// pixels are the truth; the GL copy is made or refreshed when the picture is next drawn.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class Texture {
 public:
  Texture() = default;
  Texture(int width, int height);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Rows top first, 4 bytes a pixel.
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // Resizes (keeping nothing) and returns the pixels to write; call Changed() when done.
  std::vector<uint8_t>& Edit(int width, int height);
  void Changed() { ++version_; }
  uint64_t version() const { return version_; }

  // The GL texture with the current pixels (made or refreshed as needed); 0 without pixels.
  // Needs the GL context.
  unsigned Upload();
  // Forgets every GL copy (the context is going away).
  static void ReleaseAll();

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
  uint64_t version_ = 0;
  uint64_t uploaded_ = ~uint64_t(0);
  unsigned gl_ = 0;
  int glWidth_ = 0, glHeight_ = 0;
};

}  // namespace engine
