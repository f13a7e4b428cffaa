/*
 * Carves records out of a chain of heap blocks by advancing a fill mark, and frees them all
 * together when the arena goes. Allocate works only in the newest block; when a request does not
 * fit, NewBlock puts a larger one in front and the old block's rest stays unused. Release gives no
 * space back. Under AddressSanitizer a block starts poisoned and Allocate opens just the bytes
 * asked for.
 */
#include "sim/world/record_arena.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL1_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL1_ARENA_POISON 1
#endif
#endif
#ifdef OSTREL1_ARENA_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

namespace {
#ifdef OSTREL1_ARENA_POISON
// Poisoned bytes after each record: an overrun lands in them.
constexpr size_t kRedZone = 32;
#else
constexpr size_t kRedZone = 0;
#endif
constexpr size_t kMinBlock = 512;
}  // namespace

RecordArena::~RecordArena() {
  for (Block *b = head_; b != nullptr;) {
    Block *next = b->next;
#ifdef OSTREL1_ARENA_POISON
    ASAN_UNPOISON_MEMORY_REGION(b + 1, b->size);
#endif
    ::operator delete(static_cast<void *>(b));
    b = next;
  }
}

// Has no effect once the first block exists.
void RecordArena::Reserve(size_t bytes) {
  if (head_ == nullptr) first_size_ = bytes;
}

RecordArena::Block *RecordArena::NewBlock(size_t size) {
  static_assert(sizeof(Block) % kAlign == 0, "the header keeps records aligned");
  void *raw = ::operator new(sizeof(Block) + size);
  Block *b = static_cast<Block *>(raw);
  b->next = head_;
  b->size = size;
#ifdef OSTREL1_ARENA_POISON
  ASAN_POISON_MEMORY_REGION(b + 1, size);
#endif
  head_ = b;
  fill_ = 0;
  return b;
}

void *RecordArena::Allocate(size_t n) {
  // Rounds up to a multiple of kAlign, so the next record starts aligned: with kAlign 16 and no
  // gap, 20 bytes take 32.
  const size_t need = (n + kRedZone + kAlign - 1) / kAlign * kAlign;
  if (head_ == nullptr || head_->size - fill_ < need) {
    size_t size = head_ == nullptr ? first_size_ : 2 * head_->size;
    if (size < kMinBlock) size = kMinBlock;
    if (size < need) size = need;
    NewBlock(size);
  }
  char *p = reinterpret_cast<char *>(head_ + 1) + fill_;
  fill_ += need;
  used_ += need;
#ifdef OSTREL1_ARENA_POISON
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  return p;
}

void RecordArena::Release(void *p, size_t n) {
#ifdef OSTREL1_ARENA_POISON
  // A list that grew left this behind: a pointer still into it is caught.
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

#ifdef OSTREL1_ARENA_POISON
bool ArenaPoisons() { return true; }
#else
bool ArenaPoisons() { return false; }
#endif

}  // namespace sim
