// Host interface: the vessel classes a module derives from.
//
// VESSEL carries the host's vessel operations (set-up, queries, commands);
// VESSEL2 and VESSEL3 add the virtual callbacks, in the host's slot order.
// Every operation is implemented by the host; a callback that a module does
// not override keeps the host's default behaviour. The callbacks, the
// constructors and the classes' type information are part of the published
// interface; of VESSEL's operations only the first group is (see below).
#pragma once

#include "host/sketchpad.h"
#include "host/types.h"

class VESSEL {
 public:
  VESSEL(OBJHANDLE hVessel, int fmodel = 1);
  // Not virtual: the host destroys module instances only through the
  // module's own exit entry, which knows the concrete type.
  ~VESSEL();

  // ============================================= the published interface
  // The only VESSEL operations a module may call (see host/oapi.h).

  // --- set-up ---
  void SetSize(double size) const;
  void SetEmptyMass(double emass) const;
  void SetPMI(const VECTOR3 &pmi) const;
  void SetCrossSections(const VECTOR3 &cs) const;
  // Drag coefficients: along +z, along -z, along x, along y.
  void SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y) const;
  void SetRotDrag(const VECTOR3 &rd) const;
  void SetTouchdownPoints(const VECTOR3 &pt1, const VECTOR3 &pt2, const VECTOR3 &pt3) const;
  void SetCameraOffset(const VECTOR3 &co) const;

  // Mesh indices count from 0 in AddMesh order and stay fixed after DelMesh.
  UINT AddMesh(MESHHANDLE hMesh, const VECTOR3 *ofs = nullptr) const;
  UINT AddMesh(const char *meshname, const VECTOR3 *ofs = nullptr) const;
  bool SetMeshVisibilityMode(UINT meshidx, WORD mode) const;
  bool DelMesh(UINT idx, bool retain_anim = false) const;

  PROPELLANT_HANDLE CreatePropellantResource(double maxmass, double mass = -1.0,
                                             double efficiency = 1.0) const;
  THRUSTER_HANDLE CreateThruster(const VECTOR3 &pos, const VECTOR3 &dir, double maxth0,
                                 PROPELLANT_HANDLE hp = nullptr, double isp0 = 0.0, double isp_ref = 0.0,
                                 double p_ref = 101.4e3) const;
  THGROUP_HANDLE CreateThrusterGroup(THRUSTER_HANDLE *th, int nth, THGROUP_TYPE thgt) const;
  UINT AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, const VECTOR3 &pos, const VECTOR3 &dir,
                  SURFHANDLE tex = nullptr) const;
  PSTREAM_HANDLE AddExhaustStream(THRUSTER_HANDLE th, const VECTOR3 &pos,
                                  PARTICLESTREAMSPEC *pss = nullptr) const;
  PSTREAM_HANDLE AddParticleStream(PARTICLESTREAMSPEC *pss, const VECTOR3 &pos, const VECTOR3 &dir,
                                   double *lvl) const;
  PSTREAM_HANDLE AddReentryStream(PARTICLESTREAMSPEC *pss) const;
  bool DelExhaustStream(PSTREAM_HANDLE ch) const;

  // The host reads *drag every step: drag force = q * factor * (*drag).
  void CreateVariableDragElement(const double *drag, double factor, const VECTOR3 &ref) const;
  AIRFOILHANDLE CreateAirfoil2(AIRFOIL_ORIENTATION align, const VECTOR3 &ref, AirfoilCoeffFunc cf, double c,
                               double S, double A) const;
  // flag selects which of ref, cf, c, S, A replace the airfoil's values
  // (AIRFOIL_EDIT_* bits).
  bool EditAirfoil(AIRFOILHANDLE hAirfoil, DWORD flag, const VECTOR3 &ref, AirfoilCoeffFunc cf, double c,
                   double S, double A) const;

  DOCKHANDLE CreateDock(const VECTOR3 &pos, const VECTOR3 &dir, const VECTOR3 &rot) const;
  // toparent true: a point at which this vessel hangs on a parent.
  ATTACHMENTHANDLE CreateAttachment(bool toparent, const VECTOR3 &pos, const VECTOR3 &dir, const VECTOR3 &rot,
                                    const char *id, bool loose = false) const;
  void SetAttachmentParams(ATTACHMENTHANDLE attachment, const VECTOR3 &pos, const VECTOR3 &dir,
                           const VECTOR3 &rot) const;

  // The host keeps the record's address and reads it every frame.
  void AddBeacon(BEACONLIGHTSPEC *bs) const;

  UINT CreateAnimation(double initial_state) const;
  ANIMATIONCOMPONENT_HANDLE AddAnimationComponent(UINT anim, double state0, double state1,
                                                  MGROUP_TRANSFORM *trans,
                                                  ANIMATIONCOMPONENT_HANDLE parent = nullptr) const;
  bool SetAnimation(UINT anim, double state) const;

  // --- queries ---
  double GetAltitude() const;
  double GetMass() const;
  double GetEmptyMass() const;
  double GetPropellantMass(PROPELLANT_HANDLE ph) const;
  void GetAngularVel(VECTOR3 &avel) const;
  void GetGlobalPos(VECTOR3 &pos) const;
  void GetRelativeVel(OBJHANDLE hRef, VECTOR3 &vel) const;
  bool GetHorizonAirspeedVector(VECTOR3 &v) const;
  bool GetShipAirspeedVector(VECTOR3 &v) const;
  bool GetWeightVector(VECTOR3 &G) const;
  double GetAtmDensity() const;
  double GetDynPressure() const;
  double GetMachNumber() const;
  OBJHANDLE GetGravityRef() const;
  void GetStatus(VESSELSTATUS &status) const;
  double GetThrusterGroupLevel(THGROUP_TYPE thgt) const;
  DWORD AttachmentCount(bool toparent) const;
  ATTACHMENTHANDLE GetAttachmentHandle(bool toparent, DWORD i) const;
  OBJHANDLE GetAttachmentStatus(ATTACHMENTHANDLE attachment) const;
  OBJHANDLE GetDockStatus(DOCKHANDLE dock) const;
  OBJHANDLE GetHandle() const;
  DEVMESHHANDLE GetDevMesh(VISHANDLE vis, UINT idx) const;

  // Frame conversions. Global2Local: a global point into this vessel's frame.
  // Local2Rel: a vessel-frame point to a position relative to the reference
  // body (global axes). GlobalRot: rotates a vessel-frame direction into
  // global axes. HorizonRot / HorizonInvRot: vessel frame to local horizon
  // frame and back.
  void Global2Local(const VECTOR3 &glob, VECTOR3 &loc) const;
  void Local2Rel(const VECTOR3 &loc, VECTOR3 &rel) const;
  void GlobalRot(const VECTOR3 &rloc, VECTOR3 &rglob) const;
  void HorizonRot(const VECTOR3 &loc, VECTOR3 &hor) const;
  void HorizonInvRot(const VECTOR3 &hor, VECTOR3 &loc) const;

  // --- commands ---
  void SetThrusterLevel(THRUSTER_HANDLE th, double level) const;
  void SetThrusterGroupLevel(THGROUP_TYPE thgt, double level) const;
  bool DeactivateNavmode(int mode);
  bool AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment, ATTACHMENTHANDLE child_attachment) const;
  bool DetachChild(ATTACHMENTHANDLE attachment, double vel = 0.0) const;

  // --- scenario ---
  // The host interprets one of its own standard scenario lines.
  void ParseScenarioLineEx(char *line, void *status) const;

  // ============================ only for the headless host, its tools and tests

  const char *GetName() const;
  const char *GetClassName() const;
  int GetFlightModel() const;
  // Which interface this object implements: 0 VESSEL, 1 VESSEL2, 2 VESSEL3.
  // Lets the headless host check before viewing a VESSEL pointer as a
  // VESSEL2 or VESSEL3.
  int Version() const;
  double GetSize() const;
  void GetCameraOffset(VECTOR3 &co) const;
  UINT GetMeshCount() const;
  void GetAttachmentParams(ATTACHMENTHANDLE attachment, VECTOR3 &pos, VECTOR3 &dir, VECTOR3 &rot) const;
  const char *GetAttachmentId(ATTACHMENTHANDLE attachment) const;
  double GetAnimation(UINT anim) const;
  double GetPropellantMaxMass(PROPELLANT_HANDLE ph) const;
  void SetPropellantMass(PROPELLANT_HANDLE ph, double mass) const;
  double GetTotalPropellantMass() const;
  void GetGlobalVel(VECTOR3 &vel) const;
  void GetRelativePos(OBJHANDLE hRef, VECTOR3 &pos) const;
  double GetAirspeed() const;
  double GetAtmPressure() const;
  double GetAtmTemperature() const;
  bool GroundContact() const;
  double GetThrusterLevel(THRUSTER_HANDLE th) const;
  DWORD GetThrusterCount() const;
  void Local2Global(const VECTOR3 &loc, VECTOR3 &glob) const;
  void GetRotationMatrix(MATRIX3 &R) const;
  bool ActivateNavmode(int mode);
  bool GetNavmodeState(int mode) const;

 protected:
  OBJHANDLE vessel_handle_;
  int flight_model_;
  int interface_version_;  // set by the constructors of VESSEL, VESSEL2, VESSEL3
};

class VESSEL2 : public VESSEL {
 public:
  VESSEL2(OBJHANDLE hVessel, int fmodel = 1);

  virtual void clbkSetClassCaps(FILEHANDLE cfg);
  // Default: writes the host's standard lines of this vessel.
  virtual void clbkSaveState(FILEHANDLE scn);
  // Default: hands every line to ParseScenarioLineEx.
  virtual void clbkLoadStateEx(FILEHANDLE scn, void *status);
  virtual void clbkSetStateEx(const void *status);
  virtual void clbkPostCreation();
  virtual void clbkFocusChanged(bool getfocus, OBJHANDLE hNewVessel, OBJHANDLE hOldVessel);
  virtual void clbkPreStep(double simt, double simdt, double mjd);
  virtual void clbkPostStep(double simt, double simdt, double mjd);
  virtual bool clbkPlaybackEvent(double simt, double event_t, const char *event_type, const char *event);
  virtual void clbkVisualCreated(VISHANDLE vis, int refcount);
  virtual void clbkVisualDestroyed(VISHANDLE vis, int refcount);
  virtual void clbkDrawHUD(int mode, const HUDPAINTSPEC *hps, HDC hDC);
  virtual void clbkRCSMode(int mode);
  virtual void clbkADCtrlMode(DWORD mode);
  virtual void clbkHUDMode(int mode);
  virtual void clbkMFDMode(int mfd, int mode);
  virtual void clbkNavMode(int mode, bool active);
  virtual void clbkDockEvent(int dock, OBJHANDLE mate);
  virtual void clbkAnimate(double simt);
  virtual int clbkConsumeDirectKey(char *kstate);
  // key: host key code; down: press (true) or release; kstate: key-state
  // array indexed by key code, bit 7 set for a held key. Returns 1 when
  // consumed.
  virtual int clbkConsumeBufferedKey(DWORD key, bool down, char *kstate);
  virtual bool clbkLoadGenericCockpit();
  virtual bool clbkLoadPanel(int id);
  virtual bool clbkPanelMouseEvent(int id, int event, int mx, int my);
  virtual bool clbkPanelRedrawEvent(int id, int event, SURFHANDLE surf);
  virtual bool clbkLoadVC(int id);
  virtual bool clbkVCMouseEvent(int id, int event, VECTOR3 &p);
  virtual bool clbkVCRedrawEvent(int id, int event, SURFHANDLE surf);
};

class VESSEL3 : public VESSEL2 {
 public:
  VESSEL3(OBJHANDLE hVessel, int fmodel = 1);

  virtual bool clbkPanelMouseEvent(int id, int event, int mx, int my, void *context);
  virtual bool clbkPanelRedrawEvent(int id, int event, SURFHANDLE surf, void *context);
  virtual int clbkGeneric(int msgid, int prm, void *context);
  virtual bool clbkLoadPanel2D(int id, PANELHANDLE hPanel, DWORD viewW, DWORD viewH);
  // Default: draws the host's default HUD; returns true.
  virtual bool clbkDrawHUD(int mode, const HUDPAINTSPEC *hps, oapi::Sketchpad *skp);
  virtual void clbkRenderHUD(int mode, const HUDPAINTSPEC *hps, SURFHANDLE hDefaultTex);
  virtual void clbkGetRadiationForce(const VECTOR3 &mflux, VECTOR3 &F, VECTOR3 &pos);

  // The VESSEL2 forms stay visible beside the VESSEL3 overloads.
  using VESSEL2::clbkDrawHUD;
  using VESSEL2::clbkPanelMouseEvent;
  using VESSEL2::clbkPanelRedrawEvent;
};
