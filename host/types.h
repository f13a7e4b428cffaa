// Host interface: basic types, handles and the records a vessel module fills.
//
// Frames are left-handed: vessel frame x right, y up, z forward; local horizon
// frame x east, y up, z north. Units are SI, angles in radians.
#pragma once

#include <cmath>
#include <cstdint>

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef unsigned int UINT;
typedef void *HINSTANCE;

// Opaque host handles. The module never looks inside them.
typedef void *OBJHANDLE;
typedef void *THRUSTER_HANDLE;
typedef void *THGROUP_HANDLE;
typedef void *PROPELLANT_HANDLE;
typedef void *ATTACHMENTHANDLE;
typedef void *DOCKHANDLE;
typedef void *MESHHANDLE;
typedef void *DEVMESHHANDLE;
typedef void *SURFHANDLE;
typedef void *PSTREAM_HANDLE;
typedef void *AIRFOILHANDLE;
typedef void *VISHANDLE;
typedef void *FILEHANDLE;
typedef void *ANIMATIONCOMPONENT_HANDLE;
typedef void *PANELHANDLE;
typedef void *HDC;

struct VECTOR3 {
  double x, y, z;
};

struct MATRIX3 {
  double m11, m12, m13;
  double m21, m22, m23;
  double m31, m32, m33;
};

inline VECTOR3 _V(double x, double y, double z) { return VECTOR3{x, y, z}; }
inline VECTOR3 operator+(const VECTOR3 &a, const VECTOR3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VECTOR3 operator-(const VECTOR3 &a, const VECTOR3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VECTOR3 operator-(const VECTOR3 &a) { return {-a.x, -a.y, -a.z}; }
inline VECTOR3 operator*(const VECTOR3 &a, double f) { return {a.x * f, a.y * f, a.z * f}; }
inline VECTOR3 operator*(double f, const VECTOR3 &a) { return {a.x * f, a.y * f, a.z * f}; }
inline VECTOR3 operator/(const VECTOR3 &a, double f) { return {a.x / f, a.y / f, a.z / f}; }
inline VECTOR3 &operator+=(VECTOR3 &a, const VECTOR3 &b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
  return a;
}
inline VECTOR3 &operator-=(VECTOR3 &a, const VECTOR3 &b) {
  a.x -= b.x;
  a.y -= b.y;
  a.z -= b.z;
  return a;
}
inline double dotp(const VECTOR3 &a, const VECTOR3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Componentwise cross product (a.y b.z - a.z b.y, ...). In the host's
// left-handed frames the physical right-hand-rule product is the negative of
// this, so torque is F x r and the body-frame rate of a fixed vector is r x w.
inline VECTOR3 crossp(const VECTOR3 &a, const VECTOR3 &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const VECTOR3 &a) { return std::sqrt(dotp(a, a)); }
inline VECTOR3 unit(const VECTOR3 &a) { return a / length(a); }

// Matrix times vector and transposed matrix times vector.
inline VECTOR3 mul(const MATRIX3 &m, const VECTOR3 &v) {
  return {m.m11 * v.x + m.m12 * v.y + m.m13 * v.z, m.m21 * v.x + m.m22 * v.y + m.m23 * v.z,
          m.m31 * v.x + m.m32 * v.y + m.m33 * v.z};
}
inline VECTOR3 tmul(const MATRIX3 &m, const VECTOR3 &v) {
  return {m.m11 * v.x + m.m21 * v.y + m.m31 * v.z, m.m12 * v.x + m.m22 * v.y + m.m32 * v.z,
          m.m13 * v.x + m.m23 * v.y + m.m33 * v.z};
}

// Thruster group types, by the host's numbers.
enum THGROUP_TYPE {
  THGROUP_MAIN = 0,
  THGROUP_RETRO = 1,
  THGROUP_HOVER = 2,
  THGROUP_ATT_PITCHUP = 3,
  THGROUP_ATT_PITCHDOWN = 4,
  THGROUP_ATT_YAWLEFT = 5,
  THGROUP_ATT_YAWRIGHT = 6,
  THGROUP_ATT_BANKLEFT = 7,
  THGROUP_ATT_BANKRIGHT = 8,
  THGROUP_ATT_RIGHT = 9,
  THGROUP_ATT_LEFT = 10,
  THGROUP_ATT_UP = 11,
  THGROUP_ATT_DOWN = 12,
  THGROUP_ATT_FORWARD = 13,
  THGROUP_ATT_BACK = 14,
  THGROUP_USER = 0x40
};

// Airfoil orientation: 0 lifts along the vessel's y axis, 1 along its x axis.
enum AIRFOIL_ORIENTATION { LIFT_VERTICAL = 0, LIFT_HORIZONTAL = 1 };

// Selection bits of EditAirfoil: which of the given values replace the old ones.
const DWORD AIRFOIL_EDIT_REF = 0x01;
const DWORD AIRFOIL_EDIT_FUNC = 0x02;
const DWORD AIRFOIL_EDIT_CHORD = 0x04;
const DWORD AIRFOIL_EDIT_AREA = 0x08;
const DWORD AIRFOIL_EDIT_ASPECT = 0x10;

// Airfoil coefficient function: angle (rad, -pi..pi), Mach number, Reynolds
// number in; lift, moment and drag coefficient out.
typedef void (*AirfoilCoeffFunc)(double aoa, double mach, double reynolds, double *cl, double *cm,
                                 double *cd);

// Mesh visibility modes as passed to SetMeshVisibilityMode.
const WORD MESHVIS_NEVER = 0;
const WORD MESHVIS_EXTERNAL = 1;
const WORD MESHVIS_COCKPIT = 2;
const WORD MESHVIS_ALWAYS = 3;

// Status codes of VESSELSTATUS.
const int VESSEL_STATUS_FLYING = 0;
const int VESSEL_STATUS_LANDED = 1;

// A vessel's state relative to its reference body, in global-frame axes.
struct VESSELSTATUS {
  VECTOR3 rpos;     // position relative to rbody, m
  VECTOR3 rvel;     // velocity relative to rbody, m/s
  VECTOR3 vrot;     // angular velocity in the vessel frame, rad/s
  VECTOR3 arot;     // orientation as Euler angles (x, y, z) of the vessel frame, rad
  double fuel;      // propellant fraction of the first tank, 0..1
  double eng_main;  // main engine level
  double eng_hovr;  // hover engine level
  OBJHANDLE rbody;  // reference body
  OBJHANDLE base;   // base landed at, if any
  int port;         // docking port or pad
  int status;       // 0 flying, 1 landed
  VECTOR3 vdata[10];
  double fdata[10];
  DWORD flag[10];
};

// Particle stream record; member order is the host's.
struct PARTICLESTREAMSPEC {
  DWORD flags;
  double srcsize;     // particle size at creation, m
  double srcrate;     // particles per second
  double v0;          // emission speed, m/s
  double srcspread;   // emission speed spread
  double lifetime;    // s
  double growthrate;  // m/s
  double atmslowdown;
  int ltype;     // 0 emissive, 1 diffuse
  int levelmap;  // 0 flat, 1 linear, 2 square root
  double lmin, lmax;
  int atmsmap;  // 0 flat, 1 linear, 2 logarithmic
  double amin, amax;
  SURFHANDLE tex;
};

// Beacon record. The host keeps its address and reads it every frame.
struct BEACONLIGHTSPEC {
  DWORD shape;  // 0 compact, 1 diffuse, 2 star
  VECTOR3 *pos;
  VECTOR3 *col;
  double size;
  double falloff;
  double period;
  double duration;
  double tofs;
  bool active;
};

struct COLOUR4 {
  float r, g, b, a;
};

struct MATERIAL {
  COLOUR4 diffuse;
  COLOUR4 ambient;
  COLOUR4 specular;
  COLOUR4 emissive;
  float power;
};

// Animation transforms. The host keeps their addresses, and those of their
// group lists, for as long as the animation exists.
struct MGROUP_TRANSFORM {
  enum TYPE { NULLTRANSFORM, ROTATE, TRANSLATE, SCALE };
  MGROUP_TRANSFORM() : mesh(0), grp(nullptr), ngrp(0) {}
  MGROUP_TRANSFORM(UINT mesh_, UINT *grp_, UINT ngrp_) : mesh(mesh_), grp(grp_), ngrp(ngrp_) {}
  virtual ~MGROUP_TRANSFORM() = default;
  virtual TYPE Type() const { return NULLTRANSFORM; }
  UINT mesh;
  UINT *grp;
  UINT ngrp;
};

struct MGROUP_ROTATE : public MGROUP_TRANSFORM {
  MGROUP_ROTATE(UINT mesh_, UINT *grp_, UINT ngrp_, const VECTOR3 &ref_, const VECTOR3 &axis_, float angle_)
      : MGROUP_TRANSFORM(mesh_, grp_, ngrp_), ref(ref_), axis(axis_), angle(angle_) {}
  TYPE Type() const override { return ROTATE; }
  VECTOR3 ref;
  VECTOR3 axis;
  float angle;  // rad
};

struct MGROUP_TRANSLATE : public MGROUP_TRANSFORM {
  MGROUP_TRANSLATE(UINT mesh_, UINT *grp_, UINT ngrp_, const VECTOR3 &shift_)
      : MGROUP_TRANSFORM(mesh_, grp_, ngrp_), shift(shift_) {}
  TYPE Type() const override { return TRANSLATE; }
  VECTOR3 shift;
};

// Size of the HUD surface the host paints on.
struct HUDPAINTSPEC {
  int W, H;        // width and height, pixels
  int CX, CY;      // centre, pixels
  double Scale;    // pixels per degree
  int Markersize;  // pixels
};

// Input box callback: box id, the text typed, the user data given at opening.
// Returns true when the entry is accepted.
typedef bool (*InputBoxCallback)(void *id, char *str, void *usrdata);
