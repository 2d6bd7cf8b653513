#include "support/allocation_counter.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void Note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define COUNTS_MALLOC true
extern "C" void *__libc_malloc(size_t);
#define UNCOUNTED_MALLOC __libc_malloc
#else
#define COUNTS_MALLOC false
#define UNCOUNTED_MALLOC malloc
#endif

// Each allocation counts once: operator new takes its memory from the
// allocator below the counted malloc.
void *operator new(size_t size) {
  Note();
  if (void *p = UNCOUNTED_MALLOC(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

#if COUNTS_MALLOC
extern "C" {
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
  Note();
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
  Note();
  return __libc_realloc(p, size);
}
}
#endif

namespace testsupport {

void StartCountingAllocations() {
  allocations = 0;
  counting = true;
}

long StopCountingAllocations() {
  counting = false;
  return allocations.load();
}

bool CountsMalloc() { return COUNTS_MALLOC; }

}  // namespace testsupport
