// Small blocks by size class, each class a free list seeded at start: a block given back serves
// the next request of its class, so the engine's short-lived objects (routine frames and their
// records, Bullet's pair algorithms) take nothing from the heap once play is under way. Blocks
// above the largest class come from the heap and go back to it. Thread-safe; the lists are never
// given back to the system (their size is the busiest moment's).
#pragma once

#include <cstddef>
#include <new>

namespace engine::BlockPool {

// A block of at least `size` bytes, aligned to `alignment` (the pool's own classes hold
// alignments up to 16). Null only when the heap is exhausted.
void* Allocate(std::size_t size, std::size_t alignment = 16);
// Gives back a block from Allocate (null does nothing).
void Free(void* p);
// True for a block from Allocate (the word before it carries the pool's mark).
bool Owns(const void* p);

// For allocate_shared and containers: one object's storage from the pool.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (void* p = Allocate(n * sizeof(T), alignof(T) > 16 ? alignof(T) : 16)) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) noexcept { Free(p); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept { return true; }
};

}  // namespace engine::BlockPool
