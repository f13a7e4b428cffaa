// Input boxes of the headless host: a module opens one, the driver answers
// it, and the host hands the answer to the box's callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/api.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

// What the callbacks saw, and what they answer.
struct Call {
  void *id;
  std::string text;
  void *usrdata;
};
// The callback is a plain function with no access to the fixture, so its record and its orders are
// globals, which SetUp resets for each test.
std::vector<Call> g_calls;
bool g_accept = true;
bool g_open_follow_up = false;

bool Record(void *id, char *str, void *usrdata) {
  // Copied before the cut below: for "two words" the record keeps both words while the buffer ends
  // up as "two".
  g_calls.push_back({id, str, usrdata});
  // The text is the callback's to edit, as a module that cuts it at a blank would.
  char *blank = std::strchr(str, ' ');
  if (blank != nullptr) *blank = '\0';
  if (g_open_follow_up) {
    // Cleared so that one order opens one box; otherwise each answered box would open another.
    g_open_follow_up = false;
    oapiOpenInputBox("Follow-up", Record);
  }
  return g_accept;
}

class InputBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The oapi calls name no world and act on the current one, so it must exist before a test
    // opens a box.
    world = testing_support::MakeWorld();
    g_calls.clear();
    g_accept = true;
    g_open_follow_up = false;
  }
  std::unique_ptr<sim::World> world;
  // Only the address is compared; the value is not read.
  int user_data = 7;
};

TEST_F(InputBoxTest, OpenedBoxWaitsWithWhatTheModuleGave) {
  oapiOpenInputBox("Enter Something", Record, "preset", 50, &user_data);
  oapiOpenInputBox(nullptr, Record);  // no title, no initial text: both empty
  const sim::InputBox *box = world->PendingInputBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title, "Enter Something");
  EXPECT_EQ(box->initial, "preset");
  EXPECT_EQ(box->vislen, 50);
  EXPECT_EQ(box->usrdata, &user_data);
  EXPECT_TRUE(g_calls.empty());  // nothing is answered until the driver types

  world->CancelInputBox();
  // Fetched again because the earlier pointer belonged to the box just cancelled. The oldest box
  // goes first, which leaves the untitled one.
  box = world->PendingInputBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title, "");
  EXPECT_EQ(box->initial, "");
  world->CancelInputBox();
  EXPECT_FALSE(world->HasInputBox());
  world->CancelInputBox();  // none open: nothing happens
}

TEST_F(InputBoxTest, AnswerReachesTheCallbackAndAcceptedOrRejectedDecidesTheBox) {
  struct Case {
    bool accept;
    bool still_open;
  } cases[] = {{true, false}, {false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.accept);
    g_calls.clear();
    g_accept = c.accept;
    oapiOpenInputBox("Box", Record, nullptr, 20, &user_data);
    const std::string answer = "two words";
    // The return value is the callback's verdict: true closes the box, false keeps it open.
    EXPECT_EQ(world->AnswerInputBox(answer), c.accept);
    ASSERT_EQ(g_calls.size(), 1u);
    // Record has cut its buffer at the blank by now. Had it been given the storage of answer
    // itself, answer would have changed and this comparison would fail.
    EXPECT_EQ(g_calls[0].text, answer);
    EXPECT_EQ(g_calls[0].usrdata, &user_data);
    EXPECT_NE(g_calls[0].id, nullptr);
    EXPECT_EQ(world->HasInputBox(), c.still_open);
    while (world->HasInputBox()) world->CancelInputBox();
  }
}

TEST_F(InputBoxTest, RejectedEntryCanBeRetriedInTheSameBox) {
  oapiOpenInputBox("Box", Record);
  g_accept = false;
  EXPECT_FALSE(world->AnswerInputBox("bad"));
  g_accept = true;
  EXPECT_TRUE(world->AnswerInputBox("good"));
  ASSERT_EQ(g_calls.size(), 2u);
  // The same id on both calls shows that the rejected box stayed open and was not replaced by a
  // new one.
  EXPECT_EQ(g_calls[0].id, g_calls[1].id);
  EXPECT_FALSE(world->HasInputBox());
}

TEST_F(InputBoxTest, BoxesAreAnsweredOldestFirstAndABoxOpenedMeanwhileWaits) {
  oapiOpenInputBox("First", Record);
  oapiOpenInputBox("Second", Record);
  // Makes Record open "Follow-up" while "First" is still being answered. The new box has to queue
  // behind "Second", and closing "First" must remove neither of them.
  g_open_follow_up = true;
  EXPECT_TRUE(world->AnswerInputBox("1"));
  ASSERT_NE(world->PendingInputBox(), nullptr);
  EXPECT_EQ(world->PendingInputBox()->title, "Second");
  EXPECT_TRUE(world->AnswerInputBox("2"));
  ASSERT_NE(world->PendingInputBox(), nullptr);
  EXPECT_EQ(world->PendingInputBox()->title, "Follow-up");
  EXPECT_TRUE(world->AnswerInputBox("3"));
  EXPECT_FALSE(world->HasInputBox());
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_NE(g_calls[0].id, g_calls[1].id);
  EXPECT_NE(g_calls[1].id, g_calls[2].id);
}

TEST_F(InputBoxTest, LongAnswerArrivesWhole) {
  oapiOpenInputBox("Box", Record);
  const std::string answer(1000, 'x');
  EXPECT_TRUE(world->AnswerInputBox(answer));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].text, answer);
}

TEST_F(InputBoxTest, AnsweringWithNoBoxIsAnErrorAndABoxWithoutCallbackJustCloses) {
  EXPECT_THROW(world->AnswerInputBox("anything"), sim::HostError);
  oapiOpenInputBox("No callback", nullptr);
  // With no callback to reject the entry, the answer counts as accepted.
  EXPECT_TRUE(world->AnswerInputBox("x"));
  EXPECT_FALSE(world->HasInputBox());
  // Ends the world early, so the next call finds no current world to hold the box.
  world.reset();
  oapiOpenInputBox("No world", Record);  // must not crash
}

// The capsule's own boxes, driven as a pilot would: key, then the entry.
TEST_F(InputBoxTest, CapsuleBallastBoxTakesTheTypedMass) {
  sim::Vessel *v = world->CreateVessel("Ostrel", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  char kstate[256] = {};
  // The key callback is reached through VESSEL2, and the zeroed key state means that no other key
  // is held. A result of 1 says the capsule used the key.
  ASSERT_EQ(static_cast<VESSEL2 *>(v->iface)->clbkConsumeBufferedKey(17, true, kstate), 1);  // W
  ASSERT_NE(world->PendingInputBox(), nullptr);
  EXPECT_EQ(world->PendingInputBox()->title, "Enter Ballast Mass (kg, 0-6000)");
  // 9000 lies above the 6000 in the title, so the capsule's callback rejects it and the box stays.
  // The next entry goes into that same box without another key press.
  EXPECT_FALSE(world->AnswerInputBox("9000"));
  EXPECT_TRUE(world->HasInputBox());
  EXPECT_TRUE(world->AnswerInputBox("1234.5"));
  // Exact comparison works because 1234.5 has an exact binary form.
  EXPECT_EQ(static_cast<ostrel1_capsule *>(v->iface)->ballast_mass, 1234.5);
  EXPECT_FALSE(world->HasInputBox());
}

}  // namespace
