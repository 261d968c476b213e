// Bullet's memory comes from the engine's block pool. Bullet takes memory when two objects start
// touching (the pair's collision algorithm, its child algorithms and manifold list) and gives it
// back when they part, so without the pool every touch-down of a bounce would reach the heap.
// Bullet's own manifold and algorithm pools, made with the world, are large blocks: they come
// from the heap once, as before.
#include <cstdlib>

#include <LinearMath/btAlignedAllocator.h>

#include "engine/BlockPool.h"
#include "engine/PhysicsInternal.h"

namespace engine {
namespace {

void* BulletAllocate(size_t size, int alignment) { return BlockPool::Allocate(size, size_t(alignment)); }

void BulletFree(void* p) {
  if (!p) return;
  if (BlockPool::Owns(p)) {
    BlockPool::Free(p);
    return;
  }
  // Made by Bullet's default allocator before the pool was installed: the word before the block
  // holds the address that allocator got from the heap.
  std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

void InstallPhysicsHeap() {
  static const bool installed = (btAlignedAllocSetCustomAligned(BulletAllocate, BulletFree), true);
  (void)installed;
}

}  // namespace engine
