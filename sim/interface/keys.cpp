// Keyboard input delivered to a vessel the way the host delivers it.
#include "sim/world/world.h"

namespace sim {

int World::DeliverBufferedKey(Vessel *v, DWORD key, bool down) {
  if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr) throw HostError("key: no such vessel");
  VESSEL2 *cb = Callbacks(v);
  if (cb == nullptr) return -1;
  // Nothing else is held down: the scripted crew presses one key at a time.
  char kstate[256] = {};
  ++callback_depth;
  const int used = cb->clbkConsumeBufferedKey(key, down, kstate);
  --callback_depth;
  // What the key removed goes now, as after any other callback.
  if (callback_depth == 0) FlushDeletions();
  return used != 0 ? 1 : 0;
}

}  // namespace sim
