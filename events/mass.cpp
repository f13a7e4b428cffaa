// Empty-mass bookkeeping and the payloads carried on the capsule's child-side
// attachment points.
//
// The host knows the empty mass only as the number we set, so every change of
// configuration (a part cast off, a payload on or off, the ballast) ends in
// UpdateEmptyMass. The capsule creates no child-side point of its own: the
// payload operations use whatever child-side points the host gives the vessel.
#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

// Structure masses, kg.
const double kStructureWithNoseCone = 3460.0;
const double kStructureWithoutNoseCone = 3410.0;
const double kHatchMass = 2.0;

// Payloads whose position in the capsule frame lies aft of this plane (z, m)
// sit in the trunk and leave with it.
const double kTrunkPayloadPlane = -0.6;

const bool kChildSide = false;
const bool kParentSide = true;

// The lowest-index free point on one side of a vessel, or null.
ATTACHMENTHANDLE FirstFreePoint(const VESSEL &v, bool toparent) {
  const DWORD n = v.AttachmentCount(toparent);
  for (DWORD i = 0; i < n; ++i) {
    ATTACHMENTHANDLE h = v.GetAttachmentHandle(toparent, i);
    if (h != nullptr && v.GetAttachmentStatus(h) == nullptr) return h;
  }
  return nullptr;
}

bool IsChildPointOf(const VESSEL &v, ATTACHMENTHANDLE point) {
  if (point == nullptr) return false;
  const DWORD n = v.AttachmentCount(kChildSide);
  for (DWORD i = 0; i < n; ++i)
    if (v.GetAttachmentHandle(kChildSide, i) == point) return true;
  return false;
}

}  // namespace

bool ostrel1::FitBallast(double value, double *kg) {
  // Written so that a NaN fails: it compares false with both limits.
  if (!(value >= 0.0 && value <= kBallastMax)) return false;
  *kg = value == 0.0 ? 0.0 : value;
  return true;
}

void ostrel1_capsule::UpdateEmptyMass() {
  double structure = nosecone_jettisoned != 0 ? kStructureWithoutNoseCone : kStructureWithNoseCone;
  if (hatch_removed == 0) structure += kHatchMass;
  if (fairings_jettisoned == 0) structure += kFairingsMass;
  if (trunk_jettisoned == 0) structure += kTrunkMass;

  // With no child-side points there is nothing to weigh, and the last sum stands.
  const DWORD n = AttachmentCount(kChildSide);
  if (n > 0) {
    payload_mass = 0.0;
    for (DWORD i = 0; i < n; ++i) {
      OBJHANDLE payload = GetAttachmentStatus(GetAttachmentHandle(kChildSide, i));
      if (payload != nullptr) payload_mass += oapiGetMass(payload);
    }
  }
  SetEmptyMass(payload_mass + structure + ballast_mass);
}

// Visits the points from the highest index down, so the point kept is the
// free one with the lowest index. The owner is recorded with it: the slot
// values are module-wide, and another capsule's attach must not use our point.
void ostrel1_capsule::RecountPayloadSlots() {
  free_payload_slots = 0;
  const DWORD n = AttachmentCount(kChildSide);
  for (DWORD i = n; i-- > 0;) {
    ATTACHMENTHANDLE h = GetAttachmentHandle(kChildSide, i);
    if (GetAttachmentStatus(h) == nullptr) {
      ++free_payload_slots;
      free_payload_attachment = h;
      free_payload_owner = GetHandle();
    }
  }
  UpdateEmptyMass();
}

// The attach happens on input_vessel, the capsule whose crew opened the box.
// The slot values are shared by every capsule, so free_payload_attachment
// may have been found on another vessel's points. It is used only when it is
// one of input_vessel's own child-side points; otherwise input_vessel's own
// lowest-index free point is taken, the same one its recount would keep. A
// payload therefore never lands on a point of a vessel other than
// input_vessel, and with one capsule this is exactly the recorded point.
bool ostrel1_capsule::AttachPayloadByName(const char *name) {
  if (name == nullptr) return false;
  OBJHANDLE payload = oapiGetObjectByName(name);
  if (payload == nullptr) return false;
  VESSEL *pv = oapiGetVesselInterface(payload);
  if (pv == nullptr) return false;

  const ATTACHMENTHANDLE payload_point = FirstFreePoint(*pv, kParentSide);
  if (payload_point == nullptr) return false;

  VESSEL *carrier = oapiGetVesselInterface(input_vessel);
  if (carrier == nullptr) return false;
  ATTACHMENTHANDLE point = free_payload_attachment;
  if (free_payload_owner != input_vessel || !IsChildPointOf(*carrier, point))
    point = FirstFreePoint(*carrier, kChildSide);
  if (point == nullptr) return false;

  if (!carrier->AttachChild(payload, point, payload_point)) return false;
  free_payload_slots = -1;  // the next pre-step recounts and weighs the payload
  return true;
}

// One payload per key press, the lowest index first.
void ostrel1_capsule::JettisonPayload() {
  const DWORD n = AttachmentCount(kChildSide);
  for (DWORD i = 0; i < n; ++i) {
    ATTACHMENTHANDLE h = GetAttachmentHandle(kChildSide, i);
    if (GetAttachmentStatus(h) != nullptr) {
      DetachChild(h, 0.0);
      free_payload_slots = -1;
      return;
    }
  }
}

// A doomed payload is let go before it is deleted: a host may keep a vessel
// deleted inside a callback until the callback returns, and the mass update
// that follows the trunk jettison must no longer weigh it.
void ostrel1_capsule::DeleteTrunkPayloads() {
  const DWORD n = AttachmentCount(kChildSide);
  for (DWORD i = 0; i < n; ++i) {
    ATTACHMENTHANDLE h = GetAttachmentHandle(kChildSide, i);
    OBJHANDLE payload = GetAttachmentStatus(h);
    if (payload == nullptr) continue;
    VECTOR3 gpos, lpos;
    oapiGetGlobalPos(payload, &gpos);
    Global2Local(gpos, lpos);
    if (lpos.z < kTrunkPayloadPlane) {
      DetachChild(h, 0.0);
      oapiDeleteVessel(payload, nullptr);
    }
  }
}
