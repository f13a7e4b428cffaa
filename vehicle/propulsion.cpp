// PLACEHOLDER: empty bodies so the module links while this area is being built.
#include "module/ostrel1_capsule.h"
void ostrel1_capsule::DefinePropulsion() {}
