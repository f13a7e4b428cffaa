// The tool's crew actions ("T:key:M", "T:type:Meridian", ...) and scripts
// of them, with arbitrary text.
//
// Input: the text of a script.
//
// What must hold besides not crashing: the parser throws nothing but a
// FlightError, and that names where the text came from; an action it
// accepts has a finite time of 0 or more, a key code for a key and a finite
// time acceleration above 0 for a warp; a script reads as exactly the actions of its lines one by one (blank lines
// and '#' comments skipped), or fails on the first line that does not.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/driver.h"
#include "sim/text.h"
#include "tools/flight/flight.h"

namespace {

using namespace hardening;

// The script file every input is written to, one per process.
const std::string &ScriptPath() {
  static const std::string path = [] {
    std::string name = ScratchRoot() + "/ostrel1_fuzz_script_XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) std::abort();
    close(fd);
    return name;
  }();
  return path;
}

void CheckAction(const flight::Action &a, const std::string &text) {
  const char *where = "accepted action";
  FUZZ_REQUIRE(std::isfinite(a.time) && a.time >= 0, where, "time " + std::to_string(a.time) + " from '" + text + "'");
  switch (a.kind) {
    case flight::Action::kKey:
      FUZZ_REQUIRE(a.key != 0, where, "a key with no key code from '" + text + "'");
      break;
    case flight::Action::kWarp:
      FUZZ_REQUIRE(std::isfinite(a.warp) && a.warp > 0, where,
              "time acceleration " + std::to_string(a.warp) + " from '" + text + "'");
      break;
    case flight::Action::kType:
    case flight::Action::kSave:
    case flight::Action::kHud:
      break;
    default:
      Fail(where, "unknown kind from '" + text + "'");
  }
  (void)flight::Describe(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  // Line by line: each line alone (as --at hands one over), and as the
  // script reader takes it (a '\r' before the line break and leading blanks
  // are layout; blank lines and '#' comments are skipped).
  std::vector<flight::Action> expected;
  std::string failed_at;  // the first script line the parser refused, as "line N"
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    const std::string source = "fuzz:" + std::to_string(line_no);
    try {
      CheckAction(flight::ParseAction(line, source), line);
    } catch (const flight::FlightError &e) {
      FUZZ_REQUIRE(std::string(e.what()).find(source) != std::string::npos, "refused action",
              std::string("the message does not name ") + source + ": " + e.what());
    } catch (const std::exception &e) {
      Fail("action", std::string("the parser threw something other than a FlightError: ") + e.what());
    }
    if (!failed_at.empty()) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = sim::Trim(line);
    if (t.empty() || t[0] == '#') continue;
    try {
      expected.push_back(flight::ParseAction(line.substr(line.find_first_not_of(" \t")), source));
    } catch (const flight::FlightError &) {
      failed_at = "line " + std::to_string(line_no);
    }
  }

  // The same text as a script file.
  {
    std::ofstream f(ScriptPath(), std::ios::binary | std::ios::trunc);
    f << text;
  }
  try {
    const std::vector<flight::Action> got = flight::ReadScript(ScriptPath());
    FUZZ_REQUIRE(failed_at.empty(), "script", "read whole although " + failed_at + " is refused on its own");
    FUZZ_REQUIRE(got.size() == expected.size(), "script",
            std::to_string(got.size()) + " actions, " + std::to_string(expected.size()) + " lines of actions");
    for (size_t i = 0; i < got.size(); ++i) {
      FUZZ_REQUIRE(got[i].kind == expected[i].kind && got[i].time == expected[i].time && got[i].key == expected[i].key &&
                  got[i].text == expected[i].text && got[i].letter == expected[i].letter &&
                  (got[i].kind != flight::Action::kWarp || got[i].warp == expected[i].warp),
              "script", "action " + std::to_string(i) + " differs from its line read alone");
    }
  } catch (const flight::FlightError &e) {
    FUZZ_REQUIRE(std::string(e.what()).find(ScriptPath()) != std::string::npos, "refused script",
            std::string("the message does not name the file: ") + e.what());
  } catch (const std::exception &e) {
    Fail("script", std::string("ReadScript threw something other than a FlightError: ") + e.what());
  }
  return 0;
}
