// The capsule's lines in the scenario file: SOLP, HTCH, PARA, TRGT and PYLD
// (and GUID, in the precision mode only)
// after the host's standard lines, and the mechanism poses restored from
// them on loading.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

// Large enough for any line the formats can produce, so nothing is ever cut:
// a %0.4f of the largest double is about 315 characters, and the longest
// line (PARA, five doubles and two ints) stays under 1,700.
const size_t kLineBufferSize = 2048;

// The TRGT line carries the name as one word, so its first blank travels as
// a '+'; reading turns the first '+' back. Only the first occurrence, in
// either direction.
void ReplaceFirst(char *text, char from, char to) {
  char *p = std::strchr(text, from);
  if (p != nullptr) *p = to;
}

// One value of a line: an int or a double of the state record, with the
// values that fit it. A value outside them reads as one that does not fit.
struct Field {
  int *i;
  double *d;
  long lo, hi;                    // an int's range
  bool (*fit)(double, double *);  // a double's test, when it has one beyond being finite
};
Field Int(int *p) { return Field{p, nullptr, INT_MIN, INT_MAX, nullptr}; }
// The event flags are 0 or 1 and nothing else: every user compares them with
// one or the other, so a 2 would take a part's mass out but leave its mesh,
// and leave the keys that wait for a 0 dead.
Field Flag(int *p) { return Field{p, nullptr, 0, 1, nullptr}; }
Field Dbl(double *p) { return Field{nullptr, p, 0, 0, nullptr}; }
// The crew's box takes 0 to 6,000 kg; a file gets no more room than that.
Field Ballast(double *p) { return Field{nullptr, p, 0, 0, &ostrel1::FitBallast}; }

// Reads a line's values in order, one at a time, exactly as its read format
// would (%d, %lf), and stops at the first value that does not fit; the
// fields from there on keep what they had. A double that reads as infinite
// or undefined ("inf", "nan", or an overflow like 1e999) does not fit
// either: it would go straight into the mechanism steps, the glow and the
// touchdown timer. Nor does an integer outside the range of an int:
// scanning it with %d is undefined, and the C library keeps its low bits,
// so "4294967297" would set a jettison flag to 1.
template <size_t N>
void ReadValues(const char *text, const Field (&fields)[N]) {
  for (const Field &f : fields) {
    int used = 0;
    if (f.i != nullptr) {
      // %d reads what strtol reads in base 10; strtol also says when the
      // number does not fit.
      char *end = nullptr;
      errno = 0;
      const long v = std::strtol(text, &end, 10);
      if (end == text || errno == ERANGE || v < f.lo || v > f.hi) return;
      *f.i = static_cast<int>(v);
      used = static_cast<int>(end - text);
    } else {
      double v = 0.0;
      if (std::sscanf(text, "%lf%n", &v, &used) != 1 || !std::isfinite(v)) return;
      if (f.fit != nullptr && !f.fit(v, &v)) return;
      *f.d = v;
    }
    text += used;
  }
}

// Reads the TRGT values into a capsule's name and fields: the name word, then
// seven integers, stopping at the first that cannot be read like the rest of
// the block. A name word longer than a name holds selects no target at all:
// cut to 255 characters it could name some other object or base, and the
// target box refuses such a name for the same reason. The integers after the
// whole word are still read, so a hand-edited file keeps the vessel's
// guidance state and never overruns the name. Returns the length of a name
// word that was too long, 0 otherwise, so the caller can say what it dropped.
size_t ReadTargetLine(const char *text, char (&name)[kTargetNameMax + 1], int *const fields[7]) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != '\0' && std::isspace(*p)) ++p;
  const unsigned char *end = p;
  while (*end != '\0' && !std::isspace(*end)) ++end;
  if (end == p) return 0;  // no name word: nothing on this line is read

  const size_t length = static_cast<size_t>(end - p);
  const bool too_long = length > static_cast<size_t>(kTargetNameMax);
  if (too_long) {
    std::strcpy(name, "NULL");
  } else {
    std::memcpy(name, p, length);
    name[length] = '\0';
  }

  ReadValues(reinterpret_cast<const char *>(end),
             {Int(fields[0]), Int(fields[1]), Int(fields[2]), Int(fields[3]), Int(fields[4]), Int(fields[5]),
              Int(fields[6])});
  return too_long ? length : 0;
}

}  // namespace

void ostrel1_capsule::clbkSaveState(FILEHANDLE scn) {
  char encoded_name[kTargetNameMax + 1];
  std::memcpy(encoded_name, target_name, sizeof encoded_name);
  encoded_name[kTargetNameMax] = '\0';
  ReplaceFirst(encoded_name, ' ', '+');

  VESSEL2::clbkSaveState(scn);

  char line[kLineBufferSize];
  std::snprintf(line, sizeof line, "%d %0.4f %d %0.4f", solar_deploy_state, solar_deploy_pos,
                solar_track_state, solar_track_pos);
  oapiWriteScenario_string(scn, "SOLP", line);

  std::snprintf(line, sizeof line, "%d %0.4f %d %0.4f %d %0.4f", grapple_state, grapple_pos, hatch_state,
                hatch_pos, trunk_release_state, trunk_release_pos);
  oapiWriteScenario_string(scn, "HTCH", line);

  std::snprintf(line, sizeof line, "%d %0.4f %0.4f %0.4f %0.4f %d %0.4f", para_value_1, para_value_2,
                para_value_3, para_value_4, para_value_5, para_mesh_state, para_value_7);
  oapiWriteScenario_string(scn, "PARA", line);

  std::snprintf(line, sizeof line, "%s %d %d %d %d %d %d %d", encoded_name, edl_state, reentry_rcs_mode,
                roll_vertical_reference, trgt_value_5, hud_reentry_page, bank_reversal_state,
                bank_profile_latch);
  oapiWriteScenario_string(scn, "TRGT", line);

  std::snprintf(line, sizeof line, "%d %d %d %d %d %0.4f %d %0.1f %0.4f %0.4f", nosecone_jettisoned,
                hatch_removed, fairings_jettisoned, trunk_jettisoned, heatshield_charred, pyld_value_6,
                pyld_value_7, ballast_mass, touchdown_timer, glow_level);
  oapiWriteScenario_string(scn, "PYLD", line);

  // Only a capsule in the precision mode writes its mode: one in the
  // classic mode saves exactly the lines it always has.
  if (guidance_mode == kGuidancePrecision) oapiWriteScenario_string(scn, "GUID", "1");
}

void ostrel1_capsule::clbkLoadStateEx(FILEHANDLE scn, void *status) {
  char *line = nullptr;
  while (oapiReadScenario_nextline(scn, line)) {
    if (line == nullptr) continue;
    // Only the first four characters decide, without regard to case; the
    // values start at the fifth. A short or unreadable line leaves the
    // fields it does not reach as they were.
    if (strncasecmp(line, "SOLP", 4) == 0) {
      ReadValues(line + 4, {Int(&solar_deploy_state), Dbl(&solar_deploy_pos), Int(&solar_track_state),
                            Dbl(&solar_track_pos)});
    } else if (strncasecmp(line, "HTCH", 4) == 0) {
      ReadValues(line + 4, {Int(&grapple_state), Dbl(&grapple_pos), Int(&hatch_state), Dbl(&hatch_pos),
                            Int(&trunk_release_state), Dbl(&trunk_release_pos)});
    } else if (strncasecmp(line, "PARA", 4) == 0) {
      ReadValues(line + 4, {Int(&para_value_1), Dbl(&para_value_2), Dbl(&para_value_3), Dbl(&para_value_4),
                            Dbl(&para_value_5), Int(&para_mesh_state), Dbl(&para_value_7)});
    } else if (strncasecmp(line, "TRGT", 4) == 0) {
      int *const fields[7] = {&edl_state,         &reentry_rcs_mode, &roll_vertical_reference,
                              &trgt_value_5,      &hud_reentry_page, &bank_reversal_state,
                              &bank_profile_latch};
      const size_t dropped = ReadTargetLine(line + 4, target_name, fields);
      if (dropped > 0) {
        // Silently flying without the target the file meant would look like
        // a guidance fault; the driver must hear why there is none.
        char warning[kLineBufferSize];
        std::snprintf(warning, sizeof warning,
                      "%s: TRGT target name of %lu characters is longer than the %d a name may have; "
                      "read as no target",
                      GetName(), static_cast<unsigned long>(dropped), kTargetNameMax);
        oapiReportWarning(warning);
      }
    } else if (strncasecmp(line, "PYLD", 4) == 0) {
      ReadValues(line + 4,
                 {Flag(&nosecone_jettisoned), Flag(&hatch_removed), Flag(&fairings_jettisoned),
                  Flag(&trunk_jettisoned), Flag(&heatshield_charred), Dbl(&pyld_value_6), Int(&pyld_value_7),
                  Ballast(&ballast_mass), Dbl(&touchdown_timer), Dbl(&glow_level)});
    } else if (strncasecmp(line, "GUID", 4) == 0) {
      // Any value but the two modes leaves the mode as it was.
      ReadValues(line + 4, {Field{&guidance_mode, nullptr, kGuidanceClassic, kGuidancePrecision, nullptr}});
    } else {
      ParseScenarioLineEx(line, status);
    }
  }

  // The trunk's mechanisms left with the trunk; only the capsule's own are posed.
  if (trunk_jettisoned == 0) {
    SetAnimation(solar_deploy_anim, solar_deploy_pos);
    SetAnimation(solar_track_anim, solar_track_pos);
    SetAnimation(trunk_release_anim, trunk_release_pos);
  }
  SetAnimation(grapple_anim, grapple_pos);
  SetAnimation(hatch_anim, hatch_pos);

  ReplaceFirst(target_name, '+', ' ');
}
