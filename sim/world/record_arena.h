// Storage for the records of one vessel, whose addresses are the handles a
// module holds.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace sim {

// Storage for a vessel's small records (thrusters, streams, attachment
// points, animation components, ...). A capsule defines about eighty of
// them, and each used to be an allocation of its own to make and another to
// free: most of what creating and deleting a vessel cost. They all live as
// long as their vessel (none is removed on its own), so they are carved out
// of a few blocks that go with the vessel. Addresses stay fixed, so a
// record's address is still its handle.
//
// Under AddressSanitizer each record is followed by a poisoned gap and the
// unused rest of a block stays poisoned, so an access past a record is
// still caught as it was when each had an allocation of its own; a handle
// used after its vessel is gone reaches freed memory as before.
class RecordArena {
 public:
  RecordArena() = default;
  ~RecordArena();
  RecordArena(const RecordArena &) = delete;
  RecordArena &operator=(const RecordArena &) = delete;

  // Sets the size of the first block (a hint: nothing else depends on it).
  void Reserve(size_t bytes);
  // A value-initialised T of its own.
  template <typename T>
  T *New() {
    static_assert(alignof(T) <= kAlign, "records are aligned to kAlign");
    return ::new (Allocate(sizeof(T))) T();
  }
  // n bytes aligned to kAlign, and their end: the bytes stay in the arena
  // (poisoned under AddressSanitizer) until it goes.
  void *Allocate(size_t n);
  void Release(void *p, size_t n);
  static constexpr size_t kAlign = alignof(std::max_align_t);
  // Bytes handed out so far, gaps included: what a first block of a vessel
  // set up the same way needs.
  size_t used() const { return used_; }

 private:
  struct Block {
    Block *next;
    size_t size;  // usable bytes after the header
  };
  Block *NewBlock(size_t size);

  Block *head_ = nullptr;  // the block being filled; older ones follow
  size_t fill_ = 0;        // bytes used in head_
  size_t used_ = 0;
  size_t first_size_ = 0;
};

// Ownership of a record in a vessel's arena: it ends the record's life; the
// memory goes with the arena.
struct ArenaDelete {
  template <typename T>
  void operator()(T *p) const {
    p->~T();
  }
};
template <typename T>
using RecordPtr = std::unique_ptr<T, ArenaDelete>;

// A list's storage from a vessel's arena (a default-made one, with no
// arena, uses the ordinary heap). For the short lists of records that only
// ever grow while the vessel is set up.
template <typename T>
struct ArenaAllocator {
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  RecordArena *arena = nullptr;

  ArenaAllocator() = default;
  explicit ArenaAllocator(RecordArena *a) : arena(a) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U> &o) : arena(o.arena) {}  // NOLINT: rebinding is implicit
  T *allocate(size_t n) {
    static_assert(alignof(T) <= RecordArena::kAlign, "list items are aligned to kAlign");
    if (arena == nullptr) return std::allocator<T>().allocate(n);
    if (n > static_cast<size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T *>(arena->Allocate(n * sizeof(T)));
  }
  void deallocate(T *p, size_t n) {
    if (arena == nullptr) {
      std::allocator<T>().deallocate(p, n);
    } else {
      arena->Release(p, n * sizeof(T));
    }
  }
  template <typename U>
  bool operator==(const ArenaAllocator<U> &o) const {
    return arena == o.arena;
  }
  template <typename U>
  bool operator!=(const ArenaAllocator<U> &o) const {
    return arena != o.arena;
  }
};
template <typename T>
using ArenaList = std::vector<T, ArenaAllocator<T>>;

// True when the arena poisons its gaps (a build with AddressSanitizer).
bool ArenaPoisons();

}  // namespace sim
