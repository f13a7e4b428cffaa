// The VESSEL operations (set-up, queries, commands) and the world-level
// oapi functions, acting on the current world.
//
// Every entry is safe with no current world, with a VESSEL whose vessel has
// gone and with handles that name nothing of this vessel: it then does
// nothing and returns null, 0 or false.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "host/oapi.h"
#include "host/vessel.h"
#include "sim/text.h"
#include "sim/units.h"
#include "sim/world/world.h"

namespace {

using sim::Rec;
using sim::SameNoCase;
using sim::Vessel;
using sim::World;

// Used by oapiGetMass to turn the planet's gm back into a mass: a gm of 4.2828e13 m^3/s^2 divided
// by 6.6743e-11 gives about 6.417e23 kg.
constexpr double kGravitationalConstant = 6.67430e-11;  // m^3/(kg s^2)

// Turns an opaque handle back into a record by looking for its address in one owner's list; a
// handle of another vessel, or a stale one, finds no match and gives null. The list keeps
// ownership. Handles survive growth of the list because the vector moves the unique_ptrs and not
// the records they point to.
template <typename T>
T *Owned(const std::vector<std::unique_ptr<T>> &list, const void *h) {
  if (h == nullptr) return nullptr;
  for (auto &p : list)
    if (p.get() == h) return p.get();
  return nullptr;
}

// A vessel has a few dozen thrusters, so a walk over them is as fast as
// any index would be. Handles are compared as addresses, never
// dereferenced before a match.
sim::Thruster *OwnedThruster(const Vessel &v, const void *h) { return Owned(v.thrusters, h); }

// Guards the setters: one NaN or infinite component makes the whole vector unusable, since it
// would spread through each sum of forces it enters.
bool Finite(const VECTOR3 &a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// A module repeating the same fault every step must not grow the message
// list without bound: a message equal to the last one is not added again.
void Note(const std::string &m) {
  World *w = World::Current();
  if (w == nullptr) return;
  // Just the newest message is compared, so the same text is added again once a different message
  // has come between.
  if (!w->messages().empty() && w->messages().back().text == m) return;
  w->Warn(m);
}

// A level handed in by a module: NaN is no level at all, so it becomes 0
// (and is reported) rather than being stored where the physics reads it.
double CleanLevel(const Vessel &v, double level) {
  // NaN has to be caught before the clamp below: fmin and fmax pass over a NaN operand, so fmin(1,
  // NaN) is 1 and the thruster would go to full level.
  if (std::isnan(level)) {
    Note("vessel '" + v.name + "': thruster level NaN set to 0");
    return 0.0;
  }
  // An infinite level still has a side, so it is held at the nearer end
  // like any other; it is reported all the same, since no controller
  // should ever produce one.
  if (std::isinf(level)) {
    Note("vessel '" + v.name + "': thruster level " + (level > 0 ? "inf held at 1" : "-inf held at 0"));
  }
  // Clamps to 0..1, so 1.7 becomes 1 and -0.2 becomes 0. A finite level out of range is held
  // without a message.
  return std::fmax(0.0, std::fmin(1.0, level));
}

// Both group level calls look their group up here, so they act on the same definition. A
// superseded group stays in the list, and the force model's landing-engine test still walks it.
// Null means that the vessel has no group of this type.
sim::ThrusterGroup *FindGroup(const Vessel &v, THGROUP_TYPE type) {
  // A type defined twice means the later definition is in force.
  for (auto it = v.groups.rbegin(); it != v.groups.rend(); ++it)
    if ((*it)->type == type) return it->get();
  return nullptr;
}

// Velocity through the air in global axes, from the true state. Dynamic pressure and Mach number
// are built on this one, while the airspeed queries use NavigatedAirspeed below.
VECTOR3 AirspeedGlobal(const World &w, const Vessel &v) { return v.vel_G - w.AirVelocity(v.pos_G); }

// The airspeed as the vessel's navigation knows it: its navigated velocity
// less the air where it truly is (the truth without navigation error).
VECTOR3 NavigatedAirspeed(const World &w, const Vessel &v) { return w.NavigatedVelocity(v) - w.AirVelocity(v.pos_G); }

// True height above the sphere of the planet's radius; the elevation of the ground plays no part.
// The atmosphere is sampled at this height even where GetAltitude reports a navigated one.
double Altitude(const World &w, const Vessel &v) {
  return length(v.pos_G - w.planet().pos) - w.planet().radius;
}

// Bases belong to the planet record, so a base handle is the address of an entry in its list.
sim::Base *FindBaseHandle(const World &w, const void *h) { return Owned(w.planet().bases, h); }

// The planet's handle is the address of the world's own planet record, the same pointer that
// GetGravityRef and oapiGetObjectByName hand out.
bool IsPlanet(const World &w, const void *h) {
  return h != nullptr && h == static_cast<const void *>(&w.planet());
}

// Global position and velocity of any object the host knows.
bool ObjectState(const World &w, const void *h, VECTOR3 *pos, VECTOR3 *vel) {
  // The kinds are tried in turn: vessel, planet, base. Either output may be null when the caller
  // wants just the other. Vessels give their true state here, not the navigated one.
  if (Vessel *v = w.FindVessel(const_cast<void *>(h))) {
    if (pos) *pos = v->pos_G;
    if (vel) *vel = v->vel_G;
    return true;
  }
  if (IsPlanet(w, h)) {
    if (pos) *pos = w.planet().pos;
    // The planet is at rest in the global frame, so a velocity relative to it equals the global
    // velocity.
    if (vel) *vel = {0, 0, 0};
    return true;
  }
  if (sim::Base *b = FindBaseHandle(w, h)) {
    // A base stores latitude, longitude and elevation, so its global position is worked out anew
    // at each call.
    const VECTOR3 p = w.SurfacePoint(b->lat, b->lon, b->elevation);
    if (pos) *pos = p;
    // The base takes the velocity AtmosphereVelocity gives at its own point; the airspeed helpers
    // above use AirVelocity instead.
    if (vel) *vel = w.AtmosphereVelocity(p);
    return true;
  }
  // The outputs have not been written on this path; callers must test the result and set their own
  // zeros.
  return false;
}

}  // namespace

// ---------------------------------------------------------------- identity

OBJHANDLE VESSEL::GetHandle() const { return vessel_handle_; }

// Points into the vessel's record, so the text lasts no longer than the record and its name do. A
// vessel that has gone gives an empty string, not null.
const char *VESSEL::GetName() const {
  Vessel *v = Rec(this);
  return v ? v->name.c_str() : "";
}

const char *VESSEL::GetClassName() const {
  Vessel *v = Rec(this);
  return v ? v->class_name.c_str() : "";
}

int VESSEL::GetFlightModel() const { return flight_model_; }

int VESSEL::Version() const { return interface_version_; }

// ---------------------------------------------------------------- set-up

void VESSEL::SetSize(double size) const {
  // The size enters the rotational drag as its cube, so doubling it makes the damping torque eight
  // times as large. Zero, negative and non-finite sizes leave the old value in place.
  if (Vessel *v = Rec(this))
    if (std::isfinite(size) && size > 0) v->size = size;
}

double VESSEL::GetSize() const {
  Vessel *v = Rec(this);
  return v ? v->size : 0.0;
}

void VESSEL::SetEmptyMass(double emass) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return;
  // Zero is accepted. A refused value leaves the previous mass standing, and the report goes
  // through Note so that a module repeating it each step adds one message.
  if (!std::isfinite(emass) || emass < 0) {
    Note("vessel '" + v->name + "': empty mass " + std::to_string(emass) + " kg refused");
    return;
  }
  v->empty_mass = emass;
}

double VESSEL::GetEmptyMass() const {
  Vessel *v = Rec(this);
  return v ? v->empty_mass : 0.0;
}

// Principal moments of inertia per unit mass, one for each vessel axis. Finiteness is the one
// thing checked, so zero or negative values are stored as given.
void VESSEL::SetPMI(const VECTOR3 &pmi) const {
  if (Vessel *v = Rec(this))
    if (Finite(pmi)) v->pmi = pmi;
}

void VESSEL::SetCrossSections(const VECTOR3 &cs) const {
  if (Vessel *v = Rec(this))
    if (Finite(cs)) v->cross_sections = cs;
}

// Mind the argument order: the two z coefficients come first, then x and y. BodyDrag picks the +z
// one when the airspeed has a z component of zero or more, and the -z one otherwise.
void VESSEL::SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return;
  // The four are checked before one is stored, so a bad value cannot leave a mix of old and new
  // coefficients.
  if (!std::isfinite(cw_z_pos) || !std::isfinite(cw_z_neg) || !std::isfinite(cw_x) || !std::isfinite(cw_y))
    return;
  v->cw_z_pos = cw_z_pos;
  v->cw_z_neg = cw_z_neg;
  v->cw_x = cw_x;
  v->cw_y = cw_y;
}

// Coefficients of the damping torque -c q size^3 omega, axis by axis: positive ones oppose the
// rotation, and they act only where there is dynamic pressure.
void VESSEL::SetRotDrag(const VECTOR3 &rd) const {
  if (Vessel *v = Rec(this))
    if (Finite(rd)) v->rot_drag = rd;
}

void VESSEL::SetTouchdownPoints(const VECTOR3 &pt1, const VECTOR3 &pt2, const VECTOR3 &pt3) const {
  Vessel *v = Rec(this);
  // The three points are replaced together or not at all, so the set never mixes old and new
  // points.
  if (v == nullptr || !Finite(pt1) || !Finite(pt2) || !Finite(pt3)) return;
  v->touchdown[0] = pt1;
  v->touchdown[1] = pt2;
  v->touchdown[2] = pt3;
}

void VESSEL::SetCameraOffset(const VECTOR3 &co) const {
  if (Vessel *v = Rec(this))
    if (Finite(co)) v->camera_offset = co;
}

void VESSEL::GetCameraOffset(VECTOR3 &co) const {
  Vessel *v = Rec(this);
  co = v ? v->camera_offset : VECTOR3{0, 0, 0};
}

// ---------------------------------------------------------------- propulsion

PROPELLANT_HANDLE VESSEL::CreatePropellantResource(double maxmass, double mass, double efficiency) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto p = std::make_unique<sim::Propellant>();
  // The capacity is settled first because the fill below is cut to it. With a capacity of 500, a
  // mass of 600 is stored as 500, and a mass of -1 or NaN also gives 500.
  p->max_mass = std::isfinite(maxmass) ? std::fmax(0.0, maxmass) : 0.0;
  // A negative mass means "full".
  p->mass = (std::isfinite(mass) && mass >= 0) ? std::fmin(mass, p->max_mass) : p->max_mass;
  // A finite efficiency is kept even when it is zero or negative; ComputeForcesAt then reckons
  // with 1 instead.
  p->efficiency = std::isfinite(efficiency) ? efficiency : 1.0;
  v->propellants.push_back(std::move(p));
  // The handle is the address of the heap record, so it stays good when further tanks make the
  // vector grow.
  return v->propellants.back().get();
}

double VESSEL::GetPropellantMass(PROPELLANT_HANDLE ph) const {
  Vessel *v = Rec(this);
  sim::Propellant *p = v ? Owned(v->propellants, ph) : nullptr;
  return p ? p->mass : 0.0;
}

double VESSEL::GetPropellantMaxMass(PROPELLANT_HANDLE ph) const {
  Vessel *v = Rec(this);
  sim::Propellant *p = v ? Owned(v->propellants, ph) : nullptr;
  return p ? p->max_mass : 0.0;
}

void VESSEL::SetPropellantMass(PROPELLANT_HANDLE ph, double mass) const {
  Vessel *v = Rec(this);
  sim::Propellant *p = v ? Owned(v->propellants, ph) : nullptr;
  // NaN leaves the contents alone. The clamp below deals with the rest: infinity fills the tank
  // and a negative mass empties it, unlike at creation, where a negative mass means full.
  if (p == nullptr || std::isnan(mass)) return;
  p->mass = std::fmax(0.0, std::fmin(mass, p->max_mass));
}

double VESSEL::GetTotalPropellantMass() const {
  Vessel *v = Rec(this);
  if (v == nullptr) return 0.0;
  double sum = 0;
  for (auto &p : v->propellants) sum += p->mass;
  return sum;
}

// Gives the same sum as the force model's VesselMass, so the weight a module computes from it
// agrees with the mass the forces act on.
double VESSEL::GetMass() const {
  Vessel *v = Rec(this);
  return v ? v->empty_mass + GetTotalPropellantMass() : 0.0;
}

THRUSTER_HANDLE VESSEL::CreateThruster(const VECTOR3 &pos, const VECTOR3 &dir, double maxth0,
                                       PROPELLANT_HANDLE hp, double isp0, double isp_ref,
                                       double p_ref) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto t = std::make_unique<sim::Thruster>();
  // Bad arguments are replaced, not refused, so the module still gets a thruster: a position with
  // a NaN goes to the origin, and a zero or non-finite direction becomes +z. A direction of (0, 3,
  // 4) is stored as (0, 0.6, 0.8).
  t->pos = Finite(pos) ? pos : VECTOR3{0, 0, 0};
  // Thrust acts along the unit direction; the module's vector may be any length.
  t->dir = (Finite(dir) && length(dir) > 0) ? unit(dir) : VECTOR3{0, 0, 1};
  t->max_thrust = std::isfinite(maxth0) ? std::fmax(0.0, maxth0) : 0.0;
  // The tank must belong to this vessel. With another handle, or null, the tank is null; the
  // thruster exists and takes a level, but the force model skips it.
  t->tank = Owned(v->propellants, hp);
  // The force model divides thrust by isp to get the mass flow, and it leaves a thruster with an
  // isp of 0 out of that sum.
  t->isp = std::isfinite(isp0) ? isp0 : 0.0;
  t->isp_ref = std::isfinite(isp_ref) ? isp_ref : 0.0;
  t->p_ref = std::isfinite(p_ref) ? p_ref : 101.4e3;
  v->thrusters.push_back(std::move(t));
  return v->thrusters.back().get();
}

THGROUP_HANDLE VESSEL::CreateThrusterGroup(THRUSTER_HANDLE *th, int nth, THGROUP_TYPE thgt) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto g = std::make_unique<sim::ThrusterGroup>();
  g->type = thgt;
  // Members are only thrusters of this vessel; the count a module passes
  // may be anything, so it bounds the reservation only through that.
  if (th != nullptr && nth > 0) g->members.reserve(std::min<size_t>(static_cast<size_t>(nth), v->thrusters.size()));
  // Handles that are not this vessel's are passed over, so the group may hold fewer members than
  // nth. One listed twice is kept twice and counts twice in the group's mean level.
  for (int i = 0; th != nullptr && i < nth; ++i)
    if (sim::Thruster *t = OwnedThruster(*v, th[i])) g->members.push_back(t);
  // The group is added even when no member was accepted, and from then on it is the one in force
  // for its type.
  v->groups.push_back(std::move(g));
  return v->groups.back().get();
}

double VESSEL::GetThrusterLevel(THRUSTER_HANDLE th) const {
  Vessel *v = Rec(this);
  sim::Thruster *t = v ? OwnedThruster(*v, th) : nullptr;
  return t ? t->level : 0.0;
}

void VESSEL::SetThrusterLevel(THRUSTER_HANDLE th, double level) const {
  Vessel *v = Rec(this);
  sim::Thruster *t = v ? OwnedThruster(*v, th) : nullptr;
  if (t == nullptr) return;
  t->level = CleanLevel(*v, level);
  // Lowering the flag needs one positive level; a level of 0 does not raise it again here, because
  // other thrusters may still be burning.
  if (t->level > 0) v->thrusters_idle = false;
}

double VESSEL::GetThrusterGroupLevel(THGROUP_TYPE thgt) const {
  Vessel *v = Rec(this);
  sim::ThrusterGroup *g = v ? FindGroup(*v, thgt) : nullptr;
  // A group without members reads as 0, which also keeps the division below from dividing by zero.
  if (g == nullptr || g->members.empty()) return 0.0;
  double sum = 0;
  for (const sim::Thruster *t : g->members) sum += t->level;
  // The plain mean of the members, since each can be set on its own: levels 1, 0.5, 0 and 0 read
  // as 0.375.
  return sum / static_cast<double>(g->members.size());
}

void VESSEL::SetThrusterGroupLevel(THGROUP_TYPE thgt, double level) const {
  Vessel *v = Rec(this);
  sim::ThrusterGroup *g = v ? FindGroup(*v, thgt) : nullptr;
  if (g == nullptr) return;
  // Cleaned once for the whole group, so a bad level is reported a single time and the members all
  // get the same value.
  const double clean = CleanLevel(*v, level);
  for (sim::Thruster *t : g->members) t->level = clean;
  // An empty group has nothing to light, so it leaves the idle flag as it was.
  if (clean > 0 && !g->members.empty()) v->thrusters_idle = false;
}

DWORD VESSEL::GetThrusterCount() const {
  Vessel *v = Rec(this);
  return v ? static_cast<DWORD>(v->thrusters.size()) : 0;
}

UINT VESSEL::AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, const VECTOR3 &pos,
                        const VECTOR3 &dir, SURFHANDLE tex) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return 0;
  // Filled in place: a copy of the whole record costs more under the
  // sanitizers than its few fields.
  sim::Exhaust &e = v->exhausts.emplace_back();
  // An unknown thruster handle does not stop the exhaust from being added; its thruster is then
  // null.
  e.thruster = OwnedThruster(*v, th);
  e.lscale = lscale;
  e.wscale = wscale;
  e.pos = pos;
  e.dir = dir;
  e.tex = tex;
  // The result is an index in order of creation. The first exhaust has index 0, which is also the
  // answer when there is no vessel.
  return static_cast<UINT>(v->exhausts.size() - 1);
}

PSTREAM_HANDLE VESSEL::AddExhaustStream(THRUSTER_HANDLE th, const VECTOR3 &pos,
                                        PARTICLESTREAMSPEC *pss) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto s = std::make_unique<sim::Stream>();
  s->kind = sim::Stream::kExhaust;
  s->thruster = OwnedThruster(*v, th);
  s->pos = pos;
  // The specification is copied, so the caller may reuse its structure afterwards. Without one the
  // stream is still created, and has_spec tells the two cases apart.
  if (pss != nullptr) {
    s->spec = *pss;
    s->has_spec = true;
  }
  v->streams.push_back(std::move(s));
  return v->streams.back().get();
}

PSTREAM_HANDLE VESSEL::AddParticleStream(PARTICLESTREAMSPEC *pss, const VECTOR3 &pos, const VECTOR3 &dir,
                                         double *lvl) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto s = std::make_unique<sim::Stream>();
  s->kind = sim::Stream::kParticle;
  s->pos = pos;
  s->dir = dir;
  // The address is kept, not the value: the module's variable must live as long as the stream, or
  // until DelExhaustStream clears the pointer.
  s->level = lvl;
  if (pss != nullptr) {
    s->spec = *pss;
    s->has_spec = true;
  }
  v->streams.push_back(std::move(s));
  return v->streams.back().get();
}

// Unlike the other two kinds, this stream is given no thruster, position, direction or level; the
// specification is all the module supplies.
PSTREAM_HANDLE VESSEL::AddReentryStream(PARTICLESTREAMSPEC *pss) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto s = std::make_unique<sim::Stream>();
  s->kind = sim::Stream::kReentry;
  if (pss != nullptr) {
    s->spec = *pss;
    s->has_spec = true;
  }
  v->streams.push_back(std::move(s));
  return v->streams.back().get();
}

// Takes a stream of any of the three kinds. The record is marked and stays in the list, so its
// handle is still recognised and a second delete returns false.
bool VESSEL::DelExhaustStream(PSTREAM_HANDLE ch) const {
  Vessel *v = Rec(this);
  sim::Stream *s = v ? Owned(v->streams, ch) : nullptr;
  if (s == nullptr || s->deleted) return false;
  s->deleted = true;
  s->level = nullptr;  // the module's level field may go with the stream
  return true;
}

// ---------------------------------------------------------------- aerodynamics

void VESSEL::CreateVariableDragElement(const double *drag, double factor, const VECTOR3 &ref) const {
  Vessel *v = Rec(this);
  if (v == nullptr || drag == nullptr) return;
  sim::DragElement d;
  // Kept as a pointer and read whenever forces are computed, so the module can move a flap or
  // chute by changing its own variable. That variable must outlive the drag element.
  d.level = drag;
  // A factor that is not finite becomes 0, which leaves the element in the list without any force.
  d.factor = std::isfinite(factor) ? factor : 0.0;
  d.ref = ref;
  v->drag_elements.push_back(d);
}

AIRFOILHANDLE VESSEL::CreateAirfoil2(AIRFOIL_ORIENTATION align, const VECTOR3 &ref, AirfoilCoeffFunc cf,
                                     double c, double S, double A) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto a = std::make_unique<sim::Airfoil>();
  a->align = align;
  a->ref = ref;
  // A null function is accepted; AirfoilForce gives no force and no torque for such an airfoil
  // until EditAirfoil supplies one.
  a->cf = cf;
  a->chord = c;
  a->area = S;
  a->aspect = A;
  v->airfoils.push_back(std::move(a));
  return v->airfoils.back().get();
}

bool VESSEL::EditAirfoil(AIRFOILHANDLE hAirfoil, DWORD flag, const VECTOR3 &ref, AirfoilCoeffFunc cf,
                         double c, double S, double A) const {
  Vessel *v = Rec(this);
  sim::Airfoil *a = v ? Owned(v->airfoils, hAirfoil) : nullptr;
  if (a == nullptr) return false;
  // Each flag bit releases one argument and the others are ignored, so callers may pass anything
  // for what they do not change. A flag of 0 changes nothing and still returns true for a known
  // airfoil.
  if (flag & AIRFOIL_EDIT_REF) a->ref = ref;
  if (flag & AIRFOIL_EDIT_FUNC) a->cf = cf;
  if (flag & AIRFOIL_EDIT_CHORD) a->chord = c;
  if (flag & AIRFOIL_EDIT_AREA) a->area = S;
  if (flag & AIRFOIL_EDIT_ASPECT) a->aspect = A;
  return true;
}

// ---------------------------------------------------------------- docks and attachments

DOCKHANDLE VESSEL::CreateDock(const VECTOR3 &pos, const VECTOR3 &dir, const VECTOR3 &rot) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto d = std::make_unique<sim::Dock>();
  d->pos = pos;
  d->dir = dir;
  d->rot = rot;
  v->docks.push_back(std::move(d));
  return v->docks.back().get();
}

OBJHANDLE VESSEL::GetDockStatus(DOCKHANDLE dock) const {
  Vessel *v = Rec(this);
  sim::Dock *d = v ? Owned(v->docks, dock) : nullptr;
  if (d == nullptr || d->mate == nullptr) return nullptr;
  // The mate is looked up again before it is handed out: a docked vessel may have been deleted
  // since, and the caller must not receive its old address.
  return World::Current()->FindVessel(static_cast<OBJHANDLE>(d->mate)) ? static_cast<OBJHANDLE>(d->mate)
                                                                       : nullptr;
}

ATTACHMENTHANDLE VESSEL::CreateAttachment(bool toparent, const VECTOR3 &pos, const VECTOR3 &dir,
                                          const VECTOR3 &rot, const char *id, bool loose) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  auto a = std::make_unique<sim::Attachment>();
  // The point carries a link back to its vessel, so code that holds just the attachment can reach
  // the owner.
  a->owner = v;
  a->toparent = toparent;
  a->pos = Finite(pos) ? pos : VECTOR3{0, 0, 0};
  // Unlike a thruster's direction this one is not normalised; it keeps the module's length. The
  // fallbacks, +z here and +y for the rotation vector, are perpendicular and so still define an
  // orientation.
  a->dir = (Finite(dir) && length(dir) > 0) ? dir : VECTOR3{0, 0, 1};
  a->rot = (Finite(rot) && length(rot) > 0) ? rot : VECTOR3{0, 1, 0};
  // Ids are short tags; a runaway text is cut rather than copied whole.
  if (id != nullptr) a->id.assign(id, strnlen(id, 255));
  a->loose = loose;
  v->attachments.push_back(std::move(a));
  return v->attachments.back().get();
}

void VESSEL::SetAttachmentParams(ATTACHMENTHANDLE attachment, const VECTOR3 &pos, const VECTOR3 &dir,
                                 const VECTOR3 &rot) const {
  Vessel *v = Rec(this);
  sim::Attachment *a = v ? Owned(v->attachments, attachment) : nullptr;
  // One non-finite vector refuses the whole change. A zero direction or rotation vector is milder:
  // that one keeps its old value while the others are updated.
  if (a == nullptr || !Finite(pos) || !Finite(dir) || !Finite(rot)) return;
  a->pos = pos;
  if (length(dir) > 0) a->dir = dir;
  if (length(rot) > 0) a->rot = rot;
}

void VESSEL::GetAttachmentParams(ATTACHMENTHANDLE attachment, VECTOR3 &pos, VECTOR3 &dir,
                                 VECTOR3 &rot) const {
  Vessel *v = Rec(this);
  sim::Attachment *a = v ? Owned(v->attachments, attachment) : nullptr;
  if (a == nullptr) {
    pos = dir = rot = {0, 0, 0};
    return;
  }
  pos = a->pos;
  dir = a->dir;
  rot = a->rot;
}

const char *VESSEL::GetAttachmentId(ATTACHMENTHANDLE attachment) const {
  Vessel *v = Rec(this);
  sim::Attachment *a = v ? Owned(v->attachments, attachment) : nullptr;
  // Null for an unknown point, where GetName gives an empty string; callers must test it before
  // using the text.
  return a ? a->id.c_str() : nullptr;
}

DWORD VESSEL::AttachmentCount(bool toparent) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return 0;
  DWORD n = 0;
  for (auto &a : v->attachments)
    if (a->toparent == toparent) ++n;
  return n;
}

// The index counts points of the asked kind alone, in order of creation, and runs from 0 to
// AttachmentCount(toparent) - 1. With kinds true, false, false, asking for false and 1 skips the
// first, counts the second as 0 and returns the third.
ATTACHMENTHANDLE VESSEL::GetAttachmentHandle(bool toparent, DWORD i) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return nullptr;
  DWORD n = 0;
  for (auto &a : v->attachments) {
    if (a->toparent != toparent) continue;
    if (n++ == i) return a.get();
  }
  return nullptr;
}

OBJHANDLE VESSEL::GetAttachmentStatus(ATTACHMENTHANDLE attachment) const {
  Vessel *v = Rec(this);
  // With no point in use the walk over the list is saved. This relies on attached_points being
  // kept in step whenever a mate is set or cleared.
  if (v == nullptr || v->attached_points == 0) return nullptr;
  sim::Attachment *a = Owned(v->attachments, attachment);
  return a ? static_cast<OBJHANDLE>(a->mate_vessel) : nullptr;
}

bool VESSEL::AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment,
                         ATTACHMENTHANDLE child_attachment) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return false;
  World *w = World::Current();
  Vessel *c = w->FindVessel(child);
  if (c == nullptr) return false;
  // Each handle is looked up in its own vessel's list, so a parent's point passed as the child's
  // arrives at Attach as null.
  return w->Attach(v, Owned(v->attachments, attachment), c, Owned(c->attachments, child_attachment));
}

bool VESSEL::DetachChild(ATTACHMENTHANDLE attachment, double vel) const {
  Vessel *v = Rec(this);
  if (v == nullptr) return false;
  return World::Current()->Detach(v, Owned(v->attachments, attachment), vel);
}

void VESSEL::AddBeacon(BEACONLIGHTSPEC *bs) const {
  Vessel *v = Rec(this);
  if (v == nullptr || bs == nullptr) return;
  // The pointer itself is stored, so the module's beacon structure must stay alive. Adding the
  // same address again has no effect; an equal structure at another address counts as a new
  // beacon.
  if (std::find(v->beacons.begin(), v->beacons.end(), bs) == v->beacons.end()) v->beacons.push_back(bs);
}

// ---------------------------------------------------------------- state queries

// The queries of the vessel's own position, velocity and altitude read its
// navigation (the truth unless the world asks for navigation error); the
// status record and Local2Rel keep the truth, as they place the vessels a
// module casts off, and the air data (density, pressure, Mach number,
// dynamic pressure) are of the air where the vessel truly is.
double VESSEL::GetAltitude() const {
  Vessel *v = Rec(this);
  return v ? World::Current()->NavigatedAltitude(*v) : 0.0;
}

void VESSEL::GetAngularVel(VECTOR3 &avel) const {
  Vessel *v = Rec(this);
  // In the vessel frame, rad/s, and taken from the true state; navigation error is not applied to
  // it.
  avel = v ? v->omega_V : VECTOR3{0, 0, 0};
}

void VESSEL::GetGlobalPos(VECTOR3 &pos) const {
  Vessel *v = Rec(this);
  pos = v ? World::Current()->NavigatedPosition(*v) : VECTOR3{0, 0, 0};
}

void VESSEL::GetGlobalVel(VECTOR3 &vel) const {
  Vessel *v = Rec(this);
  vel = v ? World::Current()->NavigatedVelocity(*v) : VECTOR3{0, 0, 0};
}

void VESSEL::GetRelativeVel(OBJHANDLE hRef, VECTOR3 &vel) const {
  Vessel *v = Rec(this);
  VECTOR3 ref_vel;
  if (v == nullptr || !ObjectState(*World::Current(), hRef, nullptr, &ref_vel)) {
    vel = {0, 0, 0};
    return;
  }
  // The vessel's own part is navigated and the reference's is true, so with navigation error a
  // vessel measured against itself reads that error, not zero.
  vel = World::Current()->NavigatedVelocity(*v) - ref_vel;
}

void VESSEL::GetRelativePos(OBJHANDLE hRef, VECTOR3 &pos) const {
  Vessel *v = Rec(this);
  VECTOR3 ref_pos;
  if (v == nullptr || !ObjectState(*World::Current(), hRef, &ref_pos, nullptr)) {
    pos = {0, 0, 0};
    return;
  }
  pos = World::Current()->NavigatedPosition(*v) - ref_pos;
}

bool VESSEL::GetHorizonAirspeedVector(VECTOR3 &vec) const {
  Vessel *v = Rec(this);
  if (v == nullptr) {
    vec = {0, 0, 0};
    return false;
  }
  const World &w = *World::Current();
  // Turned from global into horizon axes, with the horizon taken at the navigated position. The y
  // component is the vertical speed the default HUD prints.
  vec = mul(w.HorizonFrame(w.NavigatedPosition(*v)), NavigatedAirspeed(w, *v));
  return true;
}

bool VESSEL::GetShipAirspeedVector(VECTOR3 &vec) const {
  Vessel *v = Rec(this);
  if (v == nullptr) {
    vec = {0, 0, 0};
    return false;
  }
  // rot_VG leads from the vessel frame to the global one; tmul applies its transpose, which is the
  // inverse of a rotation, and so brings the airspeed into vessel axes.
  vec = tmul(v->rot_VG, NavigatedAirspeed(*World::Current(), *v));
  return true;
}

double VESSEL::GetAirspeed() const {
  Vessel *v = Rec(this);
  return v ? length(NavigatedAirspeed(*World::Current(), *v)) : 0.0;
}

bool VESSEL::GetWeightVector(VECTOR3 &G) const {
  Vessel *v = Rec(this);
  if (v == nullptr) {
    G = {0, 0, 0};
    return false;
  }
  const sim::Planet &p = World::Current()->planet();
  const VECTOR3 to_centre = p.pos - v->pos_G;
  const double r = length(to_centre);
  // At the very centre the direction is undefined and the divisions below would fail, so the
  // weight is given as zero with a false result.
  if (r <= 0) {
    G = {0, 0, 0};
    return false;
  }
  const double force = GetMass() * p.gm / (r * r);
  // to_centre has length r, so scaling by force / r gives a vector of length force without a
  // separate unit step. For 1000 kg at r = 3.4e6 m and gm = 4.2828e13 the force is about 3705 N.
  G = tmul(v->rot_VG, to_centre * (force / r));
  return true;
}

double VESSEL::GetAtmDensity() const {
  Vessel *v = Rec(this);
  return v ? World::Current()->AtmosphereAt(Altitude(*World::Current(), *v)).density : 0.0;
}

double VESSEL::GetAtmPressure() const {
  Vessel *v = Rec(this);
  return v ? World::Current()->AtmosphereAt(Altitude(*World::Current(), *v)).pressure : 0.0;
}

double VESSEL::GetAtmTemperature() const {
  Vessel *v = Rec(this);
  return v ? World::Current()->AtmosphereAt(Altitude(*World::Current(), *v)).temperature : 0.0;
}

double VESSEL::GetDynPressure() const {
  Vessel *v = Rec(this);
  if (v == nullptr) return 0.0;
  const World &w = *World::Current();
  const double speed = length(AirspeedGlobal(w, *v));
  // Half the density times the speed squared: 0.02 kg/m^3 at 400 m/s gives 1600 Pa.
  return 0.5 * w.AtmosphereAt(Altitude(w, *v)).density * speed * speed;
}

double VESSEL::GetMachNumber() const {
  Vessel *v = Rec(this);
  if (v == nullptr) return 0.0;
  const World &w = *World::Current();
  const sim::AtmState atm = w.AtmosphereAt(Altitude(w, *v));
  // A speed of sound of zero is taken as no air to compare with, giving Mach 0 instead of a
  // division by zero; AirflowAt follows the same rule.
  return atm.speed_of_sound > 0 ? length(AirspeedGlobal(w, *v)) / atm.speed_of_sound : 0.0;
}

OBJHANDLE VESSEL::GetGravityRef() const {
  Vessel *v = Rec(this);
  return v ? static_cast<OBJHANDLE>(&World::Current()->planet()) : nullptr;
}

void VESSEL::GetStatus(VESSELSTATUS &status) const {
  Vessel *v = Rec(this);
  if (v == nullptr) {
    status = VESSELSTATUS{};
    return;
  }
  World::Current()->FillStatus(v, status);
}

bool VESSEL::GroundContact() const {
  Vessel *v = Rec(this);
  // Reports the landed flag of the record; no height or touchdown point is examined at the call.
  return v ? v->landed : false;
}

// ---------------------------------------------------------------- frames

// The vessel frame and its horizon sit where the vessel's navigation puts
// it, so that a module's own arithmetic with its position (a point ahead
// of it, another object seen from it) agrees with GetGlobalPos.
void VESSEL::Global2Local(const VECTOR3 &glob, VECTOR3 &loc) const {
  Vessel *v = Rec(this);
  // The exact inverse of Local2Global: the position is subtracted before the rotation is undone.
  // Both must use the same position source or a round trip would shift the point.
  loc = v ? tmul(v->rot_VG, glob - World::Current()->NavigatedPosition(*v)) : VECTOR3{0, 0, 0};
}

void VESSEL::Local2Global(const VECTOR3 &loc, VECTOR3 &glob) const {
  Vessel *v = Rec(this);
  glob = v ? mul(v->rot_VG, loc) + World::Current()->NavigatedPosition(*v) : VECTOR3{0, 0, 0};
}

void VESSEL::Local2Rel(const VECTOR3 &loc, VECTOR3 &rel) const {
  Vessel *v = Rec(this);
  // Relative to the planet's centre but still along the global axes; the result is not turned into
  // a planet-fixed frame.
  rel = v ? mul(v->rot_VG, loc) + v->pos_G - World::Current()->planet().pos : VECTOR3{0, 0, 0};
}

void VESSEL::GlobalRot(const VECTOR3 &rloc, VECTOR3 &rglob) const {
  Vessel *v = Rec(this);
  // Rotation alone, for directions and velocities; a point needs Local2Global, which also adds the
  // vessel's position.
  rglob = v ? mul(v->rot_VG, rloc) : VECTOR3{0, 0, 0};
}

void VESSEL::HorizonRot(const VECTOR3 &loc, VECTOR3 &hor) const {
  Vessel *v = Rec(this);
  const World *w = World::Current();
  // Two rotations in a row, vessel to global and then global to horizon. The world pointer is used
  // only once a vessel has been found.
  hor = v ? mul(w->HorizonFrame(w->NavigatedPosition(*v)), mul(v->rot_VG, loc)) : VECTOR3{0, 0, 0};
}

void VESSEL::HorizonInvRot(const VECTOR3 &hor, VECTOR3 &loc) const {
  Vessel *v = Rec(this);
  const World *w = World::Current();
  // Undoes HorizonRot by applying the transposes in reverse order: horizon to global first, then
  // global to vessel.
  loc = v ? tmul(v->rot_VG, tmul(w->HorizonFrame(w->NavigatedPosition(*v)), hor)) : VECTOR3{0, 0, 0};
}

void VESSEL::GetRotationMatrix(MATRIX3 &R) const {
  Vessel *v = Rec(this);
  // The fallback is the identity, not zeros, so that a caller's rotation leaves vectors unchanged
  // instead of wiping them out.
  R = v ? v->rot_VG : MATRIX3{1, 0, 0, 0, 1, 0, 0, 0, 1};
}

// ---------------------------------------------------------------- navmodes

namespace {

bool SetNavmode(const VESSEL *self, int mode, bool on) {
  Vessel *v = Rec(self);
  if (v == nullptr || mode < 1 || mode > 7) return false;
  // False covers both a mode out of range and one already in the wanted state; the callback runs
  // on a real change alone.
  if (v->navmode[mode] == on) return false;
  // Stored before the callback, so the module reads the new state from within it, and a callback
  // that asks for the same mode again returns at once instead of recursing.
  v->navmode[mode] = on;
  World *w = World::Current();
  if (VESSEL2 *cb = sim::Callbacks(v)) {
    // The raised depth keeps a nested host call from flushing deletions while this callback runs.
    // Nothing is flushed here afterwards, so a vessel deleted in the callback waits for a later
    // flush.
    ++w->callback_depth;
    cb->clbkNavMode(mode, on);
    --w->callback_depth;
  }
  return true;
}

}  // namespace

bool VESSEL::ActivateNavmode(int mode) { return SetNavmode(this, mode, true); }

bool VESSEL::DeactivateNavmode(int mode) { return SetNavmode(this, mode, false); }

bool VESSEL::GetNavmodeState(int mode) const {
  Vessel *v = Rec(this);
  // The range is tested before the array is read; a mode outside 1 to 7 reads as off.
  return v != nullptr && mode >= 1 && mode <= 7 && v->navmode[mode];
}

// ---------------------------------------------------------------- oapi: time

double oapiGetSimTime() {
  World *w = World::Current();
  return w ? w->sim_time() : 0.0;
}

double oapiGetSimMJD() {
  World *w = World::Current();
  return w ? w->mjd() : 0.0;
}

double oapiGetTimeAcceleration() {
  World *w = World::Current();
  return w ? w->time_acceleration() : 0.0;
}

void oapiSetTimeAcceleration(double warp) {
  World *w = World::Current();
  if (w == nullptr) return;
  // A refused factor leaves the present one in force, and zero is refused too, so this call cannot
  // pause the simulation.
  if (!std::isfinite(warp) || warp <= 0) {
    w->Warn("time acceleration " + std::to_string(warp) + " refused");
    return;
  }
  w->set_time_acceleration(warp);
}

// ---------------------------------------------------------------- oapi: objects

// Vessels match their name exactly, then without regard to case; the
// planet is found by its name too. Bases are not objects of this lookup
// (oapiGetBaseByName finds them), so a vessel and a base of one name never
// compete here.
OBJHANDLE oapiGetObjectByName(const char *name) {
  World *w = World::Current();
  if (w == nullptr || name == nullptr) return nullptr;
  // Vessels come first, so one that bears the planet's name hides the planet from this lookup.
  if (OBJHANDLE v = oapiGetVesselByName(name)) return v;
  if (SameNoCase(name, w->planet().name)) return static_cast<OBJHANDLE>(&w->planet());
  return nullptr;
}

OBJHANDLE oapiGetVesselByName(const char *name) {
  World *w = World::Current();
  if (w == nullptr || name == nullptr) return nullptr;
  // The exact spelling is tried first, so two vessels whose names differ only in case can each be
  // reached by their own name.
  if (Vessel *v = w->FindVessel(std::string(name))) return static_cast<OBJHANDLE>(v);
  return static_cast<OBJHANDLE>(w->FindVesselNoCase(name));
}

OBJHANDLE oapiGetBaseByName(OBJHANDLE hPlanet, const char *name) {
  World *w = World::Current();
  if (w == nullptr || name == nullptr || !IsPlanet(*w, hPlanet)) return nullptr;
  return static_cast<OBJHANDLE>(w->FindBase(name));
}

VESSEL *oapiGetVesselInterface(OBJHANDLE hVessel) {
  World *w = World::Current();
  Vessel *v = w ? w->FindVessel(hVessel) : nullptr;
  return v ? v->iface : nullptr;
}

// Gives true positions, also for a vessel asking about itself, whereas VESSEL::GetGlobalPos gives
// the navigated one. An unknown object yields the origin.
void oapiGetGlobalPos(OBJHANDLE hObj, VECTOR3 *pos) {
  if (pos == nullptr) return;
  World *w = World::Current();
  if (w == nullptr || !ObjectState(*w, hObj, pos, nullptr)) *pos = {0, 0, 0};
}

void oapiGetGlobalVel(OBJHANDLE hObj, VECTOR3 *vel) {
  if (vel == nullptr) return;
  World *w = World::Current();
  if (w == nullptr || !ObjectState(*w, hObj, nullptr, vel)) *vel = {0, 0, 0};
}

double oapiGetMass(OBJHANDLE hObj) {
  World *w = World::Current();
  if (w == nullptr) return 0.0;
  // The interface's GetMass adds the propellant; a vessel without an interface is counted by its
  // empty mass alone.
  if (Vessel *v = w->FindVessel(hObj)) return v->iface ? v->iface->GetMass() : v->empty_mass;
  if (IsPlanet(*w, hObj)) return w->planet().gm / kGravitationalConstant;
  return 0.0;
}

double oapiGetSize(OBJHANDLE hObj) {
  World *w = World::Current();
  if (w == nullptr) return 0.0;
  if (Vessel *v = w->FindVessel(hObj)) return v->size;
  if (IsPlanet(*w, hObj)) return w->planet().radius;
  return 0.0;
}

// Unlike the lookup by name this one knows bases as well. The text belongs to the object's record,
// and an unknown handle gives null.
const char *oapiGetObjectName(OBJHANDLE hObj) {
  World *w = World::Current();
  if (w == nullptr) return nullptr;
  if (Vessel *v = w->FindVessel(hObj)) return v->name.c_str();
  if (IsPlanet(*w, hObj)) return w->planet().name.c_str();
  if (sim::Base *b = FindBaseHandle(*w, hObj)) return b->name.c_str();
  return nullptr;
}

double oapiGetInducedDrag(double cl, double A, double e) {
  // Induced drag coefficient cl^2 / (pi A e): with cl 0.5, A 2 and e 0.8 it is 0.25 / 5.027, about
  // 0.050. A zero product gives 0 instead of a division by zero.
  const double d = sim::kPi * A * e;
  return d != 0 ? cl * cl / d : 0.0;
}

// ---------------------------------------------------------------- oapi: vessels and camera

OBJHANDLE oapiCreateVessel(const char *name, const char *classname, const VESSELSTATUS &status) {
  World *w = World::Current();
  if (w == nullptr) return nullptr;
  if (name == nullptr || classname == nullptr) {
    w->Warn("oapiCreateVessel: no name or no class given");
    return nullptr;
  }
  // Nothing may cross back into the module: a refused creation is a host
  // message and a null handle.
  try {
    return static_cast<OBJHANDLE>(w->CreateVessel(name, classname, status));
  } catch (const std::exception &e) {
    w->Warn(std::string("cannot create vessel '") + name + "': " + e.what());
    return nullptr;
  }
}

bool oapiDeleteVessel(OBJHANDLE hVessel, OBJHANDLE hAlternativeCameraTarget) {
  World *w = World::Current();
  if (w == nullptr) return false;
  Vessel *v = w->FindVessel(hVessel);
  if (v == nullptr) return false;
  // The camera is moved before the vessel goes, so it does not keep the handle of a deleted vessel
  // as its target.
  if (w->camera_target() == hVessel) {
    // The alternative must be another vessel or the planet; the vessel being deleted does not
    // count. Otherwise the camera is given a null target, and its mode is kept either way.
    const bool alt_ok =
        hAlternativeCameraTarget != hVessel &&
        (w->FindVessel(hAlternativeCameraTarget) != nullptr || IsPlanet(*w, hAlternativeCameraTarget));
    w->AttachCamera(alt_ok ? hAlternativeCameraTarget : nullptr, w->camera_mode());
  }
  return w->DeleteVessel(v);
}

void oapiCameraAttach(OBJHANDLE hObj, int mode) {
  World *w = World::Current();
  if (w == nullptr) return;
  // Bases and unknown handles are ignored, and the camera stays where it was.
  if (w->FindVessel(hObj) == nullptr && !IsPlanet(*w, hObj)) return;
  w->AttachCamera(hObj, mode);
}

// ---------------------------------------------------------------- module glue

// "Mmm dd yyyy" (the compiler's date text, so the day may be space-padded)
// to yyyymmdd; 0 for anything that is not such a date.
int Date2Int(const char *date) {
  if (date == nullptr) return 0;
  static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t n = strnlen(date, 32);
  // The shortest accepted text, such as "Jan 1 2024", has 10 characters. A count of 32 means that
  // no terminator was found within the limit.
  if (n < 10 || n >= 32) return 0;
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(date, kMonths[i], 3) == 0) month = i + 1;
  // The match above is case-sensitive on the first three letters; the blank after them rules out
  // longer month names such as "June".
  if (month == 0 || date[3] != ' ') return 0;
  size_t p = 4;
  while (p < n && date[p] == ' ') ++p;
  int day = 0, digits = 0;
  // Up to three digits are read although two are the limit: the third is what lets the test below
  // reject a day such as 123.
  while (p < n && std::isdigit(static_cast<unsigned char>(date[p])) && digits < 3) {
    day = day * 10 + (date[p++] - '0');
    ++digits;
  }
  // Exactly one blank may follow the day, because the year's digits must start right after it.
  if (digits == 0 || digits > 2 || p >= n || date[p] != ' ') return 0;
  ++p;
  int year = 0;
  digits = 0;
  while (p < n && std::isdigit(static_cast<unsigned char>(date[p]))) {
    year = year * 10 + (date[p++] - '0');
    // Stopping at the fifth digit keeps a long run of digits from overflowing the int.
    if (++digits > 4) return 0;
  }
  // The year must have four digits and end the text, so trailing blanks or a time of day are
  // refused.
  if (digits != 4 || p != n) return 0;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The full Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > max_day) return 0;
  // "Feb  9 2024" becomes 20240000 + 200 + 9 = 20240209. Dates in this form compare in calendar
  // order as plain integers.
  return year * 10000 + month * 100 + day;
}
