// The gnuplot script the tool writes for a flight's plots, with an
// arbitrary target name (the one outside text the script holds) and
// arbitrary figures, read back by a reader of gnuplot's quoting. No gnuplot
// is started: the reader decides what gnuplot would take for code.
//
// Input: the target's latitude, longitude, end time and landing-plot span
// (two bytes each), then the name.
//
// What must hold besides not crashing: every string in the script closes on
// its line; no backquote (command substitution) stands outside a
// single-quoted string or a comment; and the script's code — everything
// outside its strings and comments — is the same as with a plain name, so
// no name can add, end or change a command.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/driver.h"
#include "tools/flight/plots.h"

namespace {

using namespace hardening;

// The script's code with every string as one placeholder and comments
// dropped; "" with the reason in *why when a string does not close on its
// line or a backquote stands where gnuplot would run it.
std::string Skeleton(const std::string &script, std::string *why) {
  std::string code;
  size_t i = 0;
  int line = 1;
  auto fail = [&](const std::string &what) {
    *why = "line " + std::to_string(line) + ": " + what;
    return std::string();
  };
  while (i < script.size()) {
    const char c = script[i];
    if (c == '\n') {
      code += c;
      ++line;
      ++i;
    } else if (c == '#') {
      while (i < script.size() && script[i] != '\n') ++i;
    } else if (c == '`') {
      return fail("a backquote outside a single-quoted string");
    } else if (c == '\'') {
      // '' inside stands for one quote; nothing else is special.
      ++i;
      for (;;) {
        if (i >= script.size() || script[i] == '\n') return fail("a single-quoted string does not close");
        if (script[i] == '\'') {
          if (i + 1 < script.size() && script[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      code += "'S'";
    } else if (c == '"') {
      // Backslash escapes, and gnuplot substitutes backquotes even here.
      ++i;
      for (;;) {
        if (i >= script.size() || script[i] == '\n') return fail("a double-quoted string does not close");
        if (script[i] == '`') return fail("a backquote inside a double-quoted string");
        if (script[i] == '\\') {
          i += 2;
          continue;
        }
        if (script[i] == '"') {
          ++i;
          break;
        }
        ++i;
      }
      code += "\"S\"";
    } else {
      code += c;
      ++i;
    }
  }
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  flight::PlotSpec spec;
  spec.target.latitude_deg = in.Range(-90, 90);
  spec.target.longitude_deg = in.Range(-180, 180);
  spec.end_time = in.Range(0, 1e6);
  spec.tail = in.Range(0, 600);
  spec.target.name = in.Rest();

  flight::PlotSpec plain = spec;
  plain.target.name = spec.target.name.empty() ? "" : "T";

  std::string why;
  const std::string script = flight::GnuplotScript(spec);
  const std::string code = Skeleton(script, &why);
  FUZZ_REQUIRE(!code.empty(), "script", why + "\n" + script);
  const std::string plain_code = Skeleton(flight::GnuplotScript(plain), &why);
  FUZZ_REQUIRE(!plain_code.empty(), "script with a plain name", why);
  FUZZ_REQUIRE(code == plain_code, "script", "the name changed the script's code:\n" + script);
  return 0;
}
