// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
bool ostrel1_capsule::clbkDrawHUD(int, const HUDPAINTSPEC *, oapi::Sketchpad *) { return true; } // {}
