#pragma once
// The command-line tool the CLI tests run: $OSTREL1_SIM, else the
// ostrel1-sim built beside the test binary.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string Sim() {
  const char *env = std::getenv("OSTREL1_SIM");
  if (env != nullptr && *env != '\0') return env;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ostrel1-sim";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "ostrel1-sim";
}

// A file's whole text ("" when it cannot be read): what a tool wrote.
inline std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

}  // namespace testing_support
