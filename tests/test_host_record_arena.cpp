// A vessel's record storage: records keep their place and alignment while
// more are made and lists grow, and under the address checks a write past a
// record, or into a list's storage it has outgrown, is reported as it would
// be for a record of its own allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "sim/world/record_arena.h"

namespace {

struct Record {
  double value[3];
  int tag;
};

TEST(RecordArena, RecordsStayPutAlignedAndZeroedWhileMoreAreMade) {
  sim::RecordArena arena;
  arena.Reserve(64);  // far too small: later records need further blocks
  std::set<Record *> seen;
  Record *first = arena.New<Record>();
  first->tag = 7;
  sim::ArenaList<int> list{sim::ArenaAllocator<int>(&arena)};
  for (int i = 0; i < 500; ++i) {
    Record *r = arena.New<Record>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r) % sim::RecordArena::kAlign, 0u);
    EXPECT_EQ(r->tag, 0);
    EXPECT_EQ(r->value[2], 0.0);
    EXPECT_TRUE(seen.insert(r).second) << "a record handed out twice";
    r->tag = i;
    list.push_back(i);
  }
  EXPECT_EQ(first->tag, 7);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(list[static_cast<size_t>(i)], i);
  EXPECT_GE(arena.used(), 501 * sizeof(Record));
}

// Each case writes just outside what the arena handed out.
TEST(RecordArenaDeathTest, OverrunsAreReportedUnderTheAddressChecks) {
  if (!sim::ArenaPoisons()) GTEST_SKIP() << "a build without the address checks poisons nothing";
  struct Case {
    const char *what;
    void (*run)();
  };
  const Case cases[] = {
      {"a byte past a record",
       [] {
         sim::RecordArena arena;
         Record *r = arena.New<Record>();
         arena.New<Record>();  // a neighbour: the overrun would land in it but for the gap
         reinterpret_cast<volatile char *>(r + 1)[0] = 1;
       }},
      {"the rest of a block not handed out",
       [] {
         sim::RecordArena arena;
         Record *r = arena.New<Record>();
         reinterpret_cast<volatile char *>(r)[200] = 1;
       }},
      {"a list's storage it has outgrown",
       [] {
         sim::RecordArena arena;
         sim::ArenaList<int> list{sim::ArenaAllocator<int>(&arena)};
         list.push_back(1);
         volatile int *old = list.data();
         for (int i = 0; i < 64; ++i) list.push_back(i);
         old[0] = 2;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(c.run(), "AddressSanitizer");
  }
}

}  // namespace
