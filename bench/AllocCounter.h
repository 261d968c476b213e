// Counts the heap allocations the whole process makes while the counter is armed: every form of
// operator new, and malloc, calloc, realloc, reallocarray, aligned_alloc, posix_memalign,
// memalign, valloc and pvalloc, whoever calls them (our code, the standard library, Bullet,
// SDL...), on every thread (the frame's, the prefs writer, the network threads, an audio mixer).
// Linked into a program, it replaces the C allocator's entry points with counting ones that hand
// on to the C library's own allocator; under AddressSanitizer, which owns the allocator, it
// counts through the sanitizer's allocation hook instead. Counting is one relaxed atomic add.
//
// Hunting an allocation: BOUNDLE_ALLOC_TRACE=N prints to standard error the call stacks of the
// first N allocations counted in the spans that are printed (see Disarm), with the thread's name
// and id (addresses inside this program read with `addr2line -Cfpie PROGRAM OFFSET`); with
// BOUNDLE_ALLOC_TRACE_OTHER_THREADS=1 only those made on threads other than the arming one. At
// most 32 stacks are kept per span.
//
// Which threads count: all of them. The process's own threads are the frame's and the ones the
// game starts (the prefs writer, the remote configuration's answer, network requests, the audio
// mixer of the sound library); under a window the graphics driver and the window system add
// theirs (Mesa's rasteriser and shader compiler threads), and what they allocate inside the
// driver's libraries can be told apart (CountDriverApart).
#pragma once

#include <cstddef>
#include <initializer_list>

namespace bench {
struct AllocCounter {
  // Zeroes the counts and starts counting.
  static void Arm();
  // Stops counting; the allocations made since Arm, on all threads. Prints the span's traced
  // call stacks, or keeps them for PrintTraces (a caller that may throw the span away); the next
  // Arm forgets them.
  static std::size_t Disarm(bool printTraces = true);
  static void PrintTraces();
  // Of the allocations counted in the last armed span, those made on a thread other than the
  // one that armed the counter.
  static std::size_t OtherThreads();

  // Tells apart, from now on, the allocations asked for from inside the loaded libraries whose
  // path holds one of these names (the graphics driver and the window system under a windowed
  // frame): each counted allocation is then traced back to see where it came from, which is
  // slow, so this is for the windowed benchmarks only.
  static void CountDriverApart(std::initializer_list<const char*> libraryNames);
  // Of the allocations counted in the last armed span, those asked for from inside them.
  static std::size_t FromDriverLibraries();
};
}  // namespace bench
