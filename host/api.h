// The whole host interface a vessel module compiles against.
#pragma once

#include "host/keys.h"
#include "host/oapi.h"
#include "host/sketchpad.h"
#include "host/types.h"
#include "host/vessel.h"

// Entries a vessel module exports with C linkage.
extern "C" {
typedef VESSEL *(*OvcInitFunc)(OBJHANDLE hvessel, int flightmodel);
typedef void (*OvcExitFunc)(VESSEL *vessel);
typedef const char *(*ModuleDateFunc)();
typedef int (*GetModuleVersionFunc)();
}
