// Input boxes of the headless host. A module opens a box and returns at
// once; the box waits until whoever drives the host (a test, the tool's
// script) types an answer, and the host then calls the box's callback with
// it, as a dialog would when its entry is confirmed.
//
// Like a real dialog, a box whose callback rejects the entry stays open for
// another try; only an accepted entry or a cancel closes it. Boxes are
// answered oldest first.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/world/world.h"

namespace sim {

namespace {

// Box ids are serial numbers: the box record itself may move while others
// open, so its address would not do.
unsigned long g_next_box_id = 1;

// The callback may edit the text it is given (cut it at a blank, say); the
// buffer has room for the text plus at least a dialog line's worth.
const size_t kMinBuffer = 256;

}  // namespace

void World::OpenInputBox(const InputBox &box) {
  input_boxes_.push_back(box);
  input_boxes_.back().id = g_next_box_id++;
}

const InputBox *World::PendingInputBox() const {
  return input_boxes_.empty() ? nullptr : &input_boxes_.front();
}

bool World::AnswerInputBox(const std::string &text) {
  if (input_boxes_.empty()) throw HostError("no input box is open to take '" + text + "'");
  // A copy: the callback may open further boxes, which moves the stored ones.
  const InputBox box = input_boxes_.front();

  std::vector<char> buffer(std::max(text.size() + 1, kMinBuffer), '\0');
  std::memcpy(buffer.data(), text.data(), text.size());

  bool accepted = true;  // a box without a callback just closes
  if (box.callback != nullptr) {
    ++callback_depth;
    accepted =
        box.callback(reinterpret_cast<void *>(static_cast<uintptr_t>(box.id)), buffer.data(), box.usrdata);
    --callback_depth;
  }
  if (accepted) {
    auto it = std::find_if(input_boxes_.begin(), input_boxes_.end(),
                           [&](const InputBox &b) { return b.id == box.id; });
    if (it != input_boxes_.end()) input_boxes_.erase(it);
  }
  // A vessel the callback deleted goes now, after the callback returned.
  if (callback_depth == 0) FlushDeletions();
  return accepted;
}

void World::CancelInputBox() {
  if (!input_boxes_.empty()) input_boxes_.erase(input_boxes_.begin());
}

}  // namespace sim

void oapiOpenInputBox(const char *title, InputBoxCallback cbk, const char *buf, int vislen, void *usrdata) {
  sim::World *w = sim::World::Current();
  if (w == nullptr) return;
  sim::InputBox box;
  box.title = title != nullptr ? title : "";
  box.callback = cbk;
  box.initial = buf != nullptr ? buf : "";
  box.vislen = vislen;
  box.usrdata = usrdata;
  w->OpenInputBox(box);
}
