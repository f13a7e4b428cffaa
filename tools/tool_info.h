// Where the tool finds its data folder, and what it says for --version.
#pragma once

#include <string>

namespace tool {

// The data folder: $OSTREL1_DATA_DIR when set; otherwise the one the host
// finds relative to its own library, so a build tree or an installed (and
// moved) prefix works as it is. Throws FlightError when there is none.
std::string DataDir();

// The tool's version and commit, and the capsule module's version and build
// date as the module library in the data folder reports them.
std::string VersionText();

}  // namespace tool
