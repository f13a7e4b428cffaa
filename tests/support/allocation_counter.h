// Counts every allocation of the test program that includes it: global
// operator new is replaced, and the capsule module, loaded into the same
// process, allocates through it too. The replacements are definitions, so
// exactly one file of an executable includes this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testing_support {

inline std::atomic<long> g_allocations{0};

namespace allocation_counter_detail {
inline void *CountedAlloc(std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n != 0 ? n : 1);
}
// Out of line, so the compiler does not pair a free it can see with the
// operator new it came from and warn about a mismatch that is not one.
__attribute__((noinline)) inline void CountedFree(void *p) noexcept { std::free(p); }
}  // namespace allocation_counter_detail

}  // namespace testing_support

// Every form is replaced, so each block is freed the way it was allocated
// (the module's ovcInit uses nothrow new).
void *operator new(std::size_t n) {
  if (void *p = testing_support::allocation_counter_detail::CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
  if (void *p = testing_support::allocation_counter_detail::CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  return testing_support::allocation_counter_detail::CountedAlloc(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  return testing_support::allocation_counter_detail::CountedAlloc(n);
}
void operator delete(void *p) noexcept { testing_support::allocation_counter_detail::CountedFree(p); }
void operator delete[](void *p) noexcept { testing_support::allocation_counter_detail::CountedFree(p); }
void operator delete(void *p, std::size_t) noexcept {
  testing_support::allocation_counter_detail::CountedFree(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  testing_support::allocation_counter_detail::CountedFree(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
  testing_support::allocation_counter_detail::CountedFree(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
  testing_support::allocation_counter_detail::CountedFree(p);
}
