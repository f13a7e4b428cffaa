// Shared set-up for the mass, payload and separation tests: a capsule whose
// module-wide values start as at module load, and small payload vessels.
#pragma once

#include <string>

#include "tests/support/fixture.h"

namespace mass_testing {

// The module-wide values outlive a test inside one process; put them back
// to their load-time values before the capsule is created.
inline void ResetModuleValues() {
  ostrel1::free_payload_slots = -1;
  ostrel1::free_payload_attachment = nullptr;
  ostrel1::free_payload_owner = nullptr;
  ostrel1::input_vessel = nullptr;
}

class FreshCapsuleTest : public testing_support::CapsuleTest {
 protected:
  void SetUp() override {
    ResetModuleValues();
    CapsuleTest::SetUp();
  }

  // The capsule's child-side point i (the class file gives it three).
  ATTACHMENTHANDLE ChildPoint(DWORD i) const { return cap->GetAttachmentHandle(false, i); }

  // Moves child-side point i to a position in the capsule frame.
  void MoveChildPoint(DWORD i, const VECTOR3 &pos) const {
    cap->SetAttachmentParams(ChildPoint(i), pos, _V(0, 0, 1), _V(0, 1, 0));
  }

  // A plain vessel of the nose cone's class with one parent-side point at its
  // origin, so that when attached its origin sits on the carrier's point.
  sim::Vessel *MakePayload(const std::string &name) const {
    sim::Vessel *p =
        world->CreateVessel(name, "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*world));
    p->iface->CreateAttachment(true, _V(0, 0, 0), _V(0, 0, -1), _V(0, 1, 0), "PAY");
    return p;
  }

  // Hangs a payload on child-side point i of a carrier through the host.
  bool Hang(sim::Vessel *carrier, DWORD i, sim::Vessel *payload) const {
    ATTACHMENTHANDLE point = carrier->iface->GetAttachmentHandle(false, i);
    ATTACHMENTHANDLE pay = payload->iface->GetAttachmentHandle(true, 0);
    return world->Attach(carrier, static_cast<sim::Attachment *>(point), payload,
                         static_cast<sim::Attachment *>(pay));
  }

  // Where a vessel's origin lies in the capsule frame, m.
  VECTOR3 InCapsuleFrame(const sim::Vessel *v) const {
    VECTOR3 g, l;
    oapiGetGlobalPos(const_cast<sim::Vessel *>(v), &g);
    cap->Global2Local(g, l);
    return l;
  }
};

}  // namespace mass_testing
