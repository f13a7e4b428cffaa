// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
int ostrel1_capsule::clbkConsumeBufferedKey(DWORD, bool, char *) { return 0; } // {}
void ostrel1_capsule::UpdateCameraView() {}
bool ostrel1_capsule::BallastInput(void *, char *, void *) { return false; } // {}
bool ostrel1_capsule::PayloadInput(void *, char *, void *) { return false; } // {}
bool ostrel1_capsule::TargetInput(void *, char *, void *) { return false; } // {}
