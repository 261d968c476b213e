/*
 * Keeps pictures in memory and mirrors them to GL textures on demand. Edit and Changed touch
 * memory only; Upload, called with the GL context current, sends the pixels when the version has
 * moved on or no copy exists. A registry shared by all textures records which ones hold a GL copy,
 * and the destructor leaves its GL name there for a later Upload or ReleaseAll to delete.
 */
#include "engine/Texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <unordered_set>

namespace engine {
namespace {
// Live textures, so that a closing window can forget their GL copies; and copies of textures
// already gone, deleted at the next upload while the context is there.
struct Registry {
  std::unordered_set<Texture*> live;
  std::vector<unsigned> orphans;
};
Registry& R() {
  // Never freed, so a texture destroyed during static destruction still finds the registry.
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

Texture::Texture(int width, int height) {
  Edit(width, height);
  Changed();
}

Texture::~Texture() {
  R().live.erase(this);
  if (gl_) R().orphans.push_back(gl_);
}

std::vector<uint8_t>& Texture::Edit(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // At an unchanged size the old pixels stay; a new size starts fully zeroed.
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * size_t(height) * 4, 0);
  }
  return pixels_;
}

unsigned Texture::Upload() {
  auto& reg = R();
  if (!reg.orphans.empty()) {
    glDeleteTextures(GLsizei(reg.orphans.size()), reg.orphans.data());
    reg.orphans.clear();
  }
  if (width_ <= 0 || height_ <= 0) return 0;
  if (gl_ && uploaded_ == version_) return gl_;
  reg.live.insert(this);
  if (!gl_) {
    glGenTextures(1, &gl_);
    glBindTexture(GL_TEXTURE_2D, gl_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A new name has no storage yet: zero sizes send it to glTexImage2D below, also after
    // ReleaseAll, which leaves the old sizes in place.
    glWidth_ = glHeight_ = 0;
  } else {
    glBindTexture(GL_TEXTURE_2D, gl_);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (glWidth_ != width_ || glHeight_ != height_) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    glWidth_ = width_;
    glHeight_ = height_;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }
  uploaded_ = version_;
  return gl_;
}

void Texture::ReleaseAll() {
  auto& reg = R();
  for (Texture* t : reg.live) {
    if (t->gl_) glDeleteTextures(1, &t->gl_);
    t->gl_ = 0;
    t->uploaded_ = ~uint64_t(0);
  }
  reg.live.clear();
  if (!reg.orphans.empty()) glDeleteTextures(GLsizei(reg.orphans.size()), reg.orphans.data());
  reg.orphans.clear();
}

}  // namespace engine
