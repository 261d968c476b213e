#include "engine/BlockPool.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace engine::BlockPool {
namespace {

// Each block is preceded by one 8-byte word: a mark in its high half (above any user-space
// address, so a block of another allocator that keeps an address in the same word is told
// apart) and the block's size class in its low half.
constexpr uint32_t kMark = 0xB17E5EA5u;
constexpr uint32_t kLarge = 0xFFFFu;
constexpr std::size_t kHeader = 16;  // keeps the block 16-byte aligned
constexpr std::size_t kMinBlock = 32;
constexpr int kClasses = 10;  // 32 B to 16 KiB

// Blocks made per class at start: enough for a busy scene's first contacts and routines.
int Seeded(int sizeClass) { return sizeClass < 6 ? 64 : 8; }

struct FreeBlock {
  FreeBlock* next;
};

std::size_t ClassSize(int c) { return kMinBlock << c; }

uint64_t& WordBefore(void* p) { return reinterpret_cast<uint64_t*>(p)[-1]; }

void* Carve(void* raw, uint32_t sizeClass) {
  void* p = static_cast<char*>(raw) + kHeader;
  WordBefore(p) = (uint64_t(kMark) << 32) | sizeClass;
  return p;
}

struct Lists {
  std::mutex mutex;
  FreeBlock* free[kClasses] = {};
  Lists() {
    for (int c = 0; c < kClasses; ++c) {
      for (int i = 0; i < Seeded(c); ++i) {
        void* raw = std::malloc(kHeader + ClassSize(c));
        if (!raw) return;
        auto* b = static_cast<FreeBlock*>(Carve(raw, uint32_t(c)));
        b->next = free[c];
        free[c] = b;
      }
    }
  }
};

Lists& TheLists() {
  static Lists* lists = new Lists();  // never destroyed: blocks come back to it until the very end
  return *lists;
}

int ClassOf(std::size_t size) {
  for (int c = 0; c < kClasses; ++c)
    if (size <= ClassSize(c)) return c;
  return -1;
}

}  // namespace

void* Allocate(std::size_t size, std::size_t alignment) {
  const int c = alignment <= kHeader ? ClassOf(size) : -1;
  if (c < 0) {
    // Large or over-aligned: straight from the heap, the header padded to the alignment.
    const std::size_t pad = alignment > kHeader ? alignment : kHeader;
    char* raw = static_cast<char*>(std::aligned_alloc(pad, (pad + size + pad - 1) / pad * pad));
    if (!raw) return nullptr;
    char* p = raw + pad;
    WordBefore(p) = (uint64_t(kMark) << 32) | (uint64_t(pad) << 16) | kLarge;
    return p;
  }
  Lists& l = TheLists();
  {
    std::lock_guard lock(l.mutex);
    if (FreeBlock* b = l.free[c]) {
      l.free[c] = b->next;
      return b;
    }
  }
  void* raw = std::malloc(kHeader + ClassSize(c));
  return raw ? Carve(raw, uint32_t(c)) : nullptr;
}

void Free(void* p) {
  if (!p) return;
  const uint64_t word = WordBefore(p);
  const uint32_t c = uint32_t(word & 0xFFFFu);
  if (c == kLarge) {
    std::free(static_cast<char*>(p) - ((word >> 16) & 0xFFFFu));
    return;
  }
  Lists& l = TheLists();
  std::lock_guard lock(l.mutex);
  auto* b = static_cast<FreeBlock*>(p);
  b->next = l.free[c];
  l.free[c] = b;
}

bool Owns(const void* p) {
  return p && uint32_t(reinterpret_cast<const uint64_t*>(p)[-1] >> 32) == kMark;
}

}  // namespace engine::BlockPool
