#include "bench/AllocCounter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define BOUNDLE_ALLOC_HOOKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOUNDLE_ALLOC_HOOKED 1
#endif
#endif

#if defined(BOUNDLE_ALLOC_HOOKED)
// The sanitizer runtime's allocation hook (its header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {
// Everything here is constant-initialised: the allocator is called before any constructor runs,
// and on threads that start before or after main.
constinit std::atomic<bool> g_armed{false};
constinit std::atomic<std::size_t> g_count{0};
constinit std::atomic<std::size_t> g_other{0};
constinit std::atomic<int> g_tracesLeft{0};
constinit std::atomic<bool> g_traceOtherOnly{false};
constinit thread_local bool t_arming = false;   // this thread armed the counter
constinit thread_local bool t_tracing = false;  // this thread is printing a call stack

// The call stacks of the armed span's first allocations (BOUNDLE_ALLOC_TRACE), taken where they
// happen and printed once the span is over, so that a span the caller throws away uses up no
// traces. A slot is claimed with one atomic add and marked ready once filled.
struct KeptStack {
  void* frames[40];
  int depth;
  std::size_t size;
  bool arming;
  long tid;
  char thread[16];
  std::atomic<bool> ready;
};
constexpr int kKeptStacks = 32;
KeptStack g_kept[kKeptStacks];
constinit std::atomic<int> g_keptClaimed{0};

void Keep(std::size_t size) {
  const int i = g_keptClaimed.fetch_add(1, std::memory_order_relaxed);
  if (i >= kKeptStacks) return;
  KeptStack& k = g_kept[i];
  t_tracing = true;  // the unwinder is not counted
  k.depth = backtrace(k.frames, 40);
  k.size = size;
  k.arming = t_arming;
  k.tid = long(syscall(SYS_gettid));
  std::strcpy(k.thread, "?");
  (void)pthread_getname_np(pthread_self(), k.thread, sizeof k.thread);
  t_tracing = false;
  k.ready.store(true, std::memory_order_release);
}

void PrintKept() {
  const int claimed = g_keptClaimed.load(std::memory_order_relaxed);
  const int kept = claimed < kKeptStacks ? claimed : kKeptStacks;
  for (int i = 0; i < kept; ++i) {
    KeptStack& k = g_kept[i];
    if (!k.ready.exchange(false, std::memory_order_acquire)) continue;
    if (g_tracesLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) break;
    char head[160];
    const int n = std::snprintf(head, sizeof head, "allocation of %zu bytes on %s thread \"%s\" (tid %ld), armed:\n",
                                k.size, k.arming ? "the arming" : "another", k.thread, k.tid);
    if (n > 0) (void)!write(STDERR_FILENO, head, std::size_t(n));
    backtrace_symbols_fd(k.frames, k.depth, STDERR_FILENO);
    (void)!write(STDERR_FILENO, "\n", 1);
  }
  if (claimed > kKeptStacks && g_tracesLeft.load(std::memory_order_relaxed) > 0) {
    char more[96];
    const int n = std::snprintf(more, sizeof more, "... and %d more allocations in that span, not traced\n\n",
                                claimed - kKeptStacks);
    if (n > 0) (void)!write(STDERR_FILENO, more, std::size_t(n));
  }
  g_keptClaimed.store(kKeptStacks, std::memory_order_relaxed);  // printed: nothing more to print
}

// The code of the driver libraries (set by CountDriverApart), as address ranges.
struct Range {
  uintptr_t begin, end;
};
constexpr int kMaxRanges = 64;
Range g_driver[kMaxRanges];
constinit std::atomic<int> g_driverRanges{0};
constinit std::atomic<std::size_t> g_driverCount{0};

// True when the allocation was asked for from inside a driver library.
bool FromDriver() {
  const int ranges = g_driverRanges.load(std::memory_order_acquire);
  if (ranges == 0) return false;
  t_tracing = true;  // the unwinder is not counted
  void* frames[64];
  const int depth = backtrace(frames, 64);
  t_tracing = false;
  for (int i = 0; i < depth; ++i) {
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]);
    for (int r = 0; r < ranges; ++r)
      if (pc >= g_driver[r].begin && pc < g_driver[r].end) return true;
  }
  return false;
}

inline void Note(std::size_t size) {
  if (!g_armed.load(std::memory_order_relaxed) || t_tracing) return;
  g_count.fetch_add(1, std::memory_order_relaxed);
  if (!t_arming) g_other.fetch_add(1, std::memory_order_relaxed);
  if (FromDriver()) {
    g_driverCount.fetch_add(1, std::memory_order_relaxed);
    return;  // not traced: the hunt is for the game's own
  }
  if ((!t_arming || !g_traceOtherOnly.load(std::memory_order_relaxed)) && g_tracesLeft.load(std::memory_order_relaxed) > 0)
    Keep(size);
}

#if defined(BOUNDLE_ALLOC_HOOKED)
void OnSanitizerMalloc(const volatile void*, std::size_t size) { Note(size); }
void OnSanitizerFree(const volatile void*) {}
#endif
}  // namespace

namespace bench {
void AllocCounter::Arm() {
  static const int traces = [] {
    const char* v = std::getenv("BOUNDLE_ALLOC_TRACE");
    const int n = v ? std::atoi(v) : 0;
    if (const char* o = std::getenv("BOUNDLE_ALLOC_TRACE_OTHER_THREADS")) g_traceOtherOnly = o[0] == '1';
    if (n > 0) {
      // The first call of backtrace loads the unwinder, which allocates: done here, not armed.
      void* frames[4];
      (void)backtrace(frames, 4);
    }
#if defined(BOUNDLE_ALLOC_HOOKED)
    __sanitizer_install_malloc_and_free_hooks(OnSanitizerMalloc, OnSanitizerFree);
#endif
    return n;
  }();
  static bool tracing = false;  // the first N allocations printed in the program are traced
  if (!tracing) g_tracesLeft.store(traces, std::memory_order_relaxed);
  tracing = true;
  for (KeptStack& k : g_kept) k.ready.store(false, std::memory_order_relaxed);
  g_keptClaimed.store(0, std::memory_order_relaxed);
  g_count.store(0, std::memory_order_relaxed);
  g_other.store(0, std::memory_order_relaxed);
  g_driverCount.store(0, std::memory_order_relaxed);
  t_arming = true;
  g_armed.store(true, std::memory_order_seq_cst);
}

std::size_t AllocCounter::Disarm(bool printTraces) {
  g_armed.store(false, std::memory_order_seq_cst);
  t_arming = false;
  if (printTraces) PrintKept();
  return g_count.load(std::memory_order_relaxed);
}

void AllocCounter::PrintTraces() { PrintKept(); }

std::size_t AllocCounter::OtherThreads() { return g_other.load(std::memory_order_relaxed); }

std::size_t AllocCounter::FromDriverLibraries() { return g_driverCount.load(std::memory_order_relaxed); }

void AllocCounter::CountDriverApart(std::initializer_list<const char*> libraryNames) {
  struct Search {
    std::initializer_list<const char*> names;
    int found = 0;
  } search{libraryNames};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name) return 0;
        bool wanted = false;
        for (const char* n : s->names) wanted = wanted || std::strstr(info->dlpi_name, n) != nullptr;
        if (!wanted) return 0;
        for (int i = 0; i < info->dlpi_phnum && s->found < kMaxRanges; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
          g_driver[s->found++] = {begin, begin + ph.p_memsz};
        }
        return 0;
      },
      &search);
  if (search.found > 0) {
    void* frames[4];
    (void)backtrace(frames, 4);  // loads the unwinder now, not while counting
  }
  g_driverRanges.store(search.found, std::memory_order_release);
}
}  // namespace bench

#if !defined(BOUNDLE_ALLOC_HOOKED)
// The C library's allocator under its own names: every counting entry point hands on to it, so
// memory from any of them may be freed or resized by any other, here or in the C library.
extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);

void* malloc(std::size_t n) noexcept {
  Note(n);
  return __libc_malloc(n);
}
void free(void* p) noexcept { __libc_free(p); }
void* calloc(std::size_t count, std::size_t n) noexcept {
  Note(count * n);
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
  if (n || !p) Note(n);  // realloc(p, 0) frees
  return __libc_realloc(p, n);
}
void* reallocarray(void* p, std::size_t count, std::size_t n) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, n, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, bytes);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
  Note(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
  Note(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  Note(n);
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t n) noexcept {
  Note(n);
  return __libc_valloc(n);
}
void* pvalloc(std::size_t n) noexcept {
  Note(n);
  return __libc_pvalloc(n);
}
}  // extern "C"

// Every form of operator new goes to the counting entry points above (counted once, there).
namespace {
void* New(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* NewAligned(std::size_t n, std::align_val_t a) {
  if (void* p = aligned_alloc(static_cast<std::size_t>(a), n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return New(n); }
void* operator new[](std::size_t n) { return New(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new(std::size_t n, std::align_val_t a) { return NewAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return NewAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned_alloc(static_cast<std::size_t>(a), n ? n : 1);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned_alloc(static_cast<std::size_t>(a), n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif
