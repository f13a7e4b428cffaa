// Propulsion: one tank feeding 24 attitude and translation thrusters and four
// canted landing engines, the thruster groups the controllers drive, and the
// flames and plumes that show them firing.
//
// Thruster handles are stored in creation order and the groups refer to them
// by that order, so the tables below are walked front to back.
#include "module/ostrel1_capsule.h"
#include "vehicle/landing_engines.h"

using namespace ostrel1;

namespace {

const double kTankMass = 1490.0;  // kg, also the initial load
// Reference pressure for the specific impulse, Pa. With a reference impulse
// of 0 the host applies no pressure dependence.
const double kIspRefPressure = 101400.0;

struct ThrusterDef {
  VECTOR3 pos;
  VECTOR3 dir;
  double max_thrust;  // N
};

// The attitude thrusters sit 1 m or 2 m off the origin on an axis: a torque
// model, not the hull's pods (those appear only in the flame table).
const ThrusterDef kRcsThrusters[24] = {
    {{0, 1, 0}, {0, 0, 1}, 400},    // 0  pitch down
    {{0, 1, 0}, {0, 0, -1}, 400},   // 1  pitch up
    {{0, -1, 0}, {0, 0, 1}, 400},   // 2  pitch up
    {{0, -1, 0}, {0, 0, -1}, 400},  // 3  pitch down
    {{0, 2, 0}, {1, 0, 0}, 400},    // 4  bank right
    {{0, 2, 0}, {-1, 0, 0}, 400},   // 5  bank left
    {{0, -2, 0}, {1, 0, 0}, 400},   // 6  bank left
    {{0, -2, 0}, {-1, 0, 0}, 400},  // 7  bank right
    {{1, 0, 0}, {0, 0, 1}, 400},    // 8  yaw left
    {{1, 0, 0}, {0, 0, -1}, 400},   // 9  yaw right
    {{-1, 0, 0}, {0, 0, 1}, 400},   // 10 yaw right
    {{-1, 0, 0}, {0, 0, -1}, 400},  // 11 yaw left
    {{1, 0, 0}, {0, 1, 0}, 400},    // 12 up
    {{1, 0, 0}, {0, -1, 0}, 400},   // 13 down
    {{-1, 0, 0}, {0, 1, 0}, 400},   // 14 up
    {{-1, 0, 0}, {0, -1, 0}, 400},  // 15 down
    {{1, 0, 0}, {0, 0, 1}, 800},    // 16 forward
    {{1, 0, 0}, {0, 0, -1}, 800},   // 17 back
    {{-1, 0, 0}, {0, 0, 1}, 800},   // 18 forward
    {{-1, 0, 0}, {0, 0, -1}, 800},  // 19 back
    {{0, 0, 1}, {1, 0, 0}, 400},    // 20 right
    {{0, 0, 1}, {-1, 0, 0}, 400},   // 21 left
    {{0, 0, -1}, {1, 0, 0}, 400},   // 22 right
    {{0, 0, -1}, {-1, 0, 0}, 400},  // 23 left
};

// Corners (+-1.3, +-1.3) at z = 0.17, each canted 45 deg: thrust up and in
// towards the axis, so at equal levels the lateral parts and torques cancel.
const double kAx = kLandingEngineAxialShare, kF = kLandingEngineThrust;
const ThrusterDef kLandingEngines[kLandingEngineCount] = {
    {{1.3, 1.3, 0.17}, {-0.5, -0.5, kAx}, kF},
    {{1.3, -1.3, 0.17}, {-0.5, 0.5, kAx}, kF},
    {{-1.3, 1.3, 0.17}, {0.5, -0.5, kAx}, kF},
    {{-1.3, -1.3, 0.17}, {0.5, 0.5, kAx}, kF},
};

struct GroupDef {
  THGROUP_TYPE type;
  int members[2];
};

// The attitude groups, in creation order; the main group of the four
// landing engines follows them. No retro (1) and no hover (2) group exists.
const GroupDef kRcsGroups[12] = {
    {THGROUP_ATT_PITCHUP, {1, 2}},   {THGROUP_ATT_PITCHDOWN, {0, 3}}, {THGROUP_ATT_YAWRIGHT, {9, 10}},
    {THGROUP_ATT_YAWLEFT, {8, 11}},  {THGROUP_ATT_BANKRIGHT, {4, 7}}, {THGROUP_ATT_BANKLEFT, {5, 6}},
    {THGROUP_ATT_FORWARD, {16, 18}}, {THGROUP_ATT_BACK, {17, 19}},    {THGROUP_ATT_UP, {12, 14}},
    {THGROUP_ATT_DOWN, {13, 15}},    {THGROUP_ATT_RIGHT, {20, 22}},   {THGROUP_ATT_LEFT, {21, 23}},
};

struct FlameDef {
  VECTOR3 pos;
  VECTOR3 dir;
};

// Flames sit at the nozzle exits, not at the thruster positions. Engines 2
// and 3 mirror 0 and 1 in x (not the quarter turns the pods use).
const FlameDef kEngineFlames[4] = {
    {{1.36, 1.23, 0.17}, {0.5, 0.5, -0.7071}},
    {{1.23, -1.36, 0.17}, {0.5, -0.5, -0.7071}},
    {{-1.36, 1.23, 0.17}, {-0.5, 0.5, -0.7071}},
    {{-1.23, -1.36, 0.17}, {-0.5, -0.5, -0.7071}},
};
const double kEngineFlameLength = 4.0, kEngineFlameWidth = 0.3;  // m

// Engine plumes; the host drives each from its thruster's level.
PARTICLESTREAMSPEC PlumeSpec(double size, double growth, SURFHANDLE tex) {
  PARTICLESTREAMSPEC s{};
  s.flags = 0;
  s.srcsize = size;
  s.srcrate = 40;
  s.v0 = 40;
  s.srcspread = 0.02;
  s.lifetime = 0.02;
  s.growthrate = growth;
  s.atmslowdown = 10;
  s.ltype = 0;     // emissive
  s.levelmap = 2;  // square root of level
  s.lmin = 1;
  s.lmax = 1;
  s.atmsmap = 0;  // flat
  s.amin = 1;
  s.amax = 1;
  s.tex = tex;
  return s;
}

struct RcsFlameDef {
  int thruster;
  VECTOR3 pos;
  VECTOR3 dir;
};

// Attitude-thruster flames at the nozzles of the four corner pods. Each
// flame's reaction turns (or pushes) the capsule the same way as its
// thruster does, so what the crew sees matches what the capsule does.
const RcsFlameDef kRcsFlames[40] = {
    {2, {1.133, 1.3, 0.43}, {0.183, 0.183, 0.9659}},
    {2, {-1.3, 1.133, 0.43}, {-0.183, 0.183, 0.9659}},
    {1, {-1.36, -1.23, 0.17}, {-0.5, -0.5, -0.7071}},
    {1, {1.23, -1.36, 0.17}, {0.5, -0.5, -0.7071}},
    {0, {-1.133, -1.3, 0.43}, {-0.183, -0.183, 0.9659}},
    {0, {1.3, -1.133, 0.43}, {0.183, -0.183, 0.9659}},
    {3, {1.36, 1.23, 0.17}, {0.5, 0.5, -0.7071}},
    {3, {-1.23, 1.36, 0.17}, {-0.5, 0.5, -0.7071}},
    {10, {1.133, 1.3, 0.43}, {0.183, 0.183, 0.9659}},
    {10, {1.3, -1.133, 0.43}, {0.183, -0.183, 0.9659}},
    {9, {-1.36, -1.23, 0.17}, {-0.5, -0.5, -0.7071}},
    {9, {-1.23, 1.36, 0.17}, {-0.5, 0.5, -0.7071}},
    {11, {-1.133, -1.3, 0.43}, {-0.183, -0.183, 0.9659}},
    {11, {-1.3, 1.133, 0.43}, {-0.183, 0.183, 0.9659}},
    {8, {1.36, 1.23, 0.17}, {0.5, 0.5, -0.7071}},
    {8, {1.23, -1.36, 0.17}, {0.5, -0.5, -0.7071}},
    {4, {1.03, 1.46, 0.17}, {0, 1, 0}},
    {7, {-1.03, -1.46, 0.17}, {0, -1, 0}},
    {4, {1.46, -1.03, 0.17}, {1, 0, 0}},
    {7, {-1.46, 1.03, 0.17}, {-1, 0, 0}},
    {5, {-1.01, 1.47, 0.17}, {0, 1, 0}},
    {5, {1.01, -1.47, 0.17}, {0, -1, 0}},
    {6, {1.47, 1.01, 0.17}, {1, 0, 0}},
    {6, {-1.47, -1.01, 0.17}, {-1, 0, 0}},
    {16, {-1.36, -1.23, 0.17}, {-0.5, -0.5, -0.7071}},
    {16, {-1.23, 1.36, 0.17}, {-0.5, 0.5, -0.7071}},
    {18, {1.36, 1.23, 0.17}, {0.5, 0.5, -0.7071}},
    {18, {1.23, -1.36, 0.17}, {0.5, -0.5, -0.7071}},
    {17, {1.133, 1.3, 0.43}, {0.183, 0.183, 0.9659}},
    {17, {-1.3, 1.133, 0.43}, {-0.183, 0.183, 0.9659}},
    {19, {-1.133, -1.3, 0.43}, {-0.183, -0.183, 0.9659}},
    {19, {1.3, -1.133, 0.43}, {0.183, -0.183, 0.9659}},
    {12, {1.01, -1.47, 0.17}, {0, -1, 0}},
    {14, {-1.03, -1.46, 0.17}, {0, -1, 0}},
    {13, {1.03, 1.46, 0.17}, {0, 1, 0}},
    {15, {-1.01, 1.47, 0.17}, {0, 1, 0}},
    {20, {-1.46, 1.03, 0.17}, {-1, 0, 0}},
    {22, {-1.47, -1.01, 0.17}, {-1, 0, 0}},
    {21, {1.47, 1.01, 0.17}, {1, 0, 0}},
    {23, {1.46, -1.03, 0.17}, {1, 0, 0}},
};
const double kRcsFlameLength = 4.0, kRcsFlameWidth = 0.15;  // m

}  // namespace

void ostrel1_capsule::DefinePropulsion() {
  propellant_tank = CreatePropellantResource(kTankMass, kTankMass, 1.0);

  auto create = [this](const ThrusterDef &t) {
    return CreateThruster(t.pos, t.dir, t.max_thrust, propellant_tank, thruster_isp, 0.0, kIspRefPressure);
  };
  for (int i = 0; i < 24; ++i) rcs_thrusters[i] = create(kRcsThrusters[i]);
  for (int i = 0; i < kLandingEngineCount; ++i) landing_engines[i] = create(kLandingEngines[i]);

  for (const GroupDef &g : kRcsGroups) {
    THRUSTER_HANDLE members[2] = {rcs_thrusters[g.members[0]], rcs_thrusters[g.members[1]]};
    CreateThrusterGroup(members, 2, g.type);
  }
  CreateThrusterGroup(landing_engines, 4, THGROUP_MAIN);

  SURFHANDLE engine_exhaust_texture = oapiRegisterExhaustTexture("Exhaust2");
  for (int i = 0; i < 4; ++i) {
    AddExhaust(landing_engines[i], kEngineFlameLength, kEngineFlameWidth, kEngineFlames[i].pos,
               kEngineFlames[i].dir, engine_exhaust_texture);
  }

  SURFHANDLE plume_texture = oapiRegisterParticleTexture("Contrail3");
  // The host copies a stream record when the stream is added.
  PARTICLESTREAMSPEC plume_a = PlumeSpec(0.4, -0.1, plume_texture);
  PARTICLESTREAMSPEC plume_b = PlumeSpec(0.25, -0.025, plume_texture);
  for (int i = 0; i < 4; ++i) AddExhaustStream(landing_engines[i], kEngineFlames[i].pos, &plume_a);
  for (int i = 0; i < 4; ++i) AddExhaustStream(landing_engines[i], kEngineFlames[i].pos, &plume_b);

  SURFHANDLE rcs_exhaust_texture = oapiRegisterExhaustTexture("ostrel1/Ostrel_atrcs");
  for (const RcsFlameDef &f : kRcsFlames) {
    AddExhaust(rcs_thrusters[f.thruster], kRcsFlameLength, kRcsFlameWidth, f.pos, f.dir, rcs_exhaust_texture);
  }
}
