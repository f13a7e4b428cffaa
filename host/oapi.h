// Host interface: global host functions.
//
// Two groups. The first is the host's published interface: the only global
// functions a vessel module may call, because a module that imports one
// entry the host does not export is refused when the host loads it (the
// test imports.* on the built module libraries holds that). The second
// exists only for the headless host and the tools and tests built on it;
// module code never calls it.
#pragma once

#include "host/types.h"
#include "host/vessel.h"

#if defined(__GNUC__)
#define OAPIFUNC __attribute__((visibility("default")))
#else
#define OAPIFUNC
#endif

// ================================================= the published interface

// --- module glue ---
// A module calls InitLib with its own module handle when it is loaded.
OAPIFUNC void InitLib(HINSTANCE hModule);
// "Aug 30 2010" -> 20100830; 0 for a text that is no such date.
OAPIFUNC int Date2Int(const char *date);

// --- world ---
OAPIFUNC double oapiGetTimeAcceleration();
OAPIFUNC void oapiSetTimeAcceleration(double warp);
OAPIFUNC OBJHANDLE oapiGetObjectByName(const char *name);
OAPIFUNC OBJHANDLE oapiGetBaseByName(OBJHANDLE hPlanet, const char *name);
OAPIFUNC VESSEL *oapiGetVesselInterface(OBJHANDLE hVessel);
OAPIFUNC void oapiGetGlobalPos(OBJHANDLE hObj, VECTOR3 *pos);
OAPIFUNC double oapiGetMass(OBJHANDLE hObj);
// Induced drag coefficient for lift coefficient cl, aspect ratio A and
// span efficiency e: cl^2 / (pi A e).
OAPIFUNC double oapiGetInducedDrag(double cl, double A, double e);

// --- vessels ---
OAPIFUNC OBJHANDLE oapiCreateVessel(const char *name, const char *classname, const VESSELSTATUS &status);
OAPIFUNC bool oapiDeleteVessel(OBJHANDLE hVessel, OBJHANDLE hAlternativeCameraTarget = nullptr);

// --- camera ---
OAPIFUNC void oapiCameraAttach(OBJHANDLE hObj, int mode);

// --- dialogs ---
OAPIFUNC void oapiOpenInputBox(const char *title, InputBoxCallback cbk, const char *buf = nullptr,
                               int vislen = 20, void *usrdata = nullptr);

// --- meshes, textures, materials ---
OAPIFUNC MESHHANDLE oapiLoadMesh(const char *fname);
OAPIFUNC SURFHANDLE oapiLoadTexture(const char *fname, bool dynamic = false);
OAPIFUNC SURFHANDLE oapiGetTextureHandle(MESHHANDLE hMesh, DWORD texidx);
OAPIFUNC MATERIAL *oapiMeshMaterial(MESHHANDLE hMesh, DWORD idx);
OAPIFUNC int oapiSetMaterial(DEVMESHHANDLE hMesh, int matidx, const MATERIAL *mat);
OAPIFUNC void oapiBlt(SURFHANDLE tgt, SURFHANDLE src, int tgtx, int tgty, int srcx, int srcy, int w, int h,
                      DWORD ck = 0xFFFFFFFF);
OAPIFUNC SURFHANDLE oapiRegisterExhaustTexture(const char *name);
OAPIFUNC SURFHANDLE oapiRegisterParticleTexture(const char *name);

// --- scenario ---
// Hands the next line of the vessel's block; false at its end.
OAPIFUNC bool oapiReadScenario_nextline(FILEHANDLE scn, char *&line);
// Writes one line "item string" into the vessel's block.
OAPIFUNC void oapiWriteScenario_string(FILEHANDLE scn, const char *item, const char *string);

// ============================ only for the headless host, its tools and tests

OAPIFUNC double oapiGetSimTime();
OAPIFUNC double oapiGetSimMJD();
OAPIFUNC OBJHANDLE oapiGetVesselByName(const char *name);
OAPIFUNC void oapiGetGlobalVel(OBJHANDLE hObj, VECTOR3 *vel);
OAPIFUNC double oapiGetSize(OBJHANDLE hObj);
OAPIFUNC const char *oapiGetObjectName(OBJHANDLE hObj);
