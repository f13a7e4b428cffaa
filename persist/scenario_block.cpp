// The capsule's lines in the scenario file: SOLP, HTCH, PARA, TRGT and PYLD
// (and GUID, in the precision mode only; HOLD, a tool's constant-bank
// flight, is read but never written)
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
// values that fit it.
struct Field {
  int *i;
  double *d;
  long lo, hi;                    // an int's range
  bool (*fit)(double, double *);  // a double's test, when it has one beyond being finite
};
Field Int(int *p) { return Field{p, nullptr, INT_MIN, INT_MAX, nullptr}; }
Field Dbl(double *p) { return Field{nullptr, p, 0, 0, nullptr}; }
// The crew's box takes 0 to 6,000 kg; a file gets no more room than that.
// A ballast outside it is the one value refused on its own: it keeps what it
// had and the values after it are still read, since it says nothing about
// them (the touchdown timer and the glow level follow it).
Field Ballast(double *p) { return Field{nullptr, p, 0, 0, &ostrel1::FitBallast}; }
// A bank's cosine: -1 to 1.
bool FitCosine(double v, double *out) {
  if (!(v >= -1.0 && v <= 1.0)) return false;
  *out = v;
  return true;
}

const char *SkipBlanks(const char *p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}
const char *WordEnd(const char *p) {
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Reads a line's values in order, one at a time, exactly as its read format
// would (%d, %lf), and stops at the first value that does not fit; the
// fields from there on keep what they had. A double that reads as infinite
// or undefined ("inf", "nan", or an overflow like 1e999) does not fit
// either: it would go straight into the mechanism steps, the glow and the
// touchdown timer. Nor does an integer outside the range of an int:
// scanning it with %d is undefined, and the C library keeps its low bits,
// so "4294967297" would set a jettison flag to 1. Every value present but
// not taken is noted as a refusal, with the line's keyword; a line that just
// ends early refuses nothing. first is the place of fields[0] in its line.
template <size_t N>
void ReadValues(ostrel1_capsule &capsule, const char *keyword, const char *text, const Field (&fields)[N],
                int first = 1) {
  for (size_t k = 0; k < N; ++k) {
    const Field &f = fields[k];
    text = SkipBlanks(text);
    if (*text == '\0') return;
    const char *word = text;
    bool taken = false;
    bool read = false;
    if (f.i != nullptr) {
      // %d reads what strtol reads in base 10; strtol also says when the
      // number does not fit.
      char *end = nullptr;
      errno = 0;
      const long v = std::strtol(text, &end, 10);
      read = end != text;
      if (read && errno != ERANGE && v >= f.lo && v <= f.hi) {
        *f.i = static_cast<int>(v);
        taken = true;
      }
      text = end;
    } else {
      double v = 0.0;
      int used = 0;
      read = std::sscanf(text, "%lf%n", &v, &used) == 1;
      if (read && std::isfinite(v) && (f.fit == nullptr || f.fit(v, &v))) {
        *f.d = v;
        taken = true;
      }
      text += used;
    }
    if (taken) continue;
    // The refused value as written: the whole word it starts.
    char note[kRefusalTextMax + 1];
    std::snprintf(note, sizeof note, "%s %.*s", keyword, static_cast<int>(WordEnd(word) - word), word);
    capsule.NoteRefusal(kRefusalScenarioValue, first + static_cast<int>(k), note, sizeof note);
    if (!read || f.fit == nullptr) return;
  }
}

// Reads the TRGT values into a capsule's name and fields: the name word, then
// seven integers, stopping at the first that cannot be read like the rest of
// the block. A name word longer than a name holds selects no target at all:
// cut to 255 characters it could name some other object or base, and the
// target box refuses such a name for the same reason; the refusal is noted.
// The integers after the whole word are still read, so a hand-edited file
// keeps the vessel's guidance state and never overruns the name.
void ReadTargetLine(ostrel1_capsule &capsule, const char *text, int *const fields[7]) {
  const char *p = SkipBlanks(text);
  const char *end = WordEnd(p);
  if (end == p) return;  // no name word: nothing on this line is read

  const size_t length = static_cast<size_t>(end - p);
  if (length > static_cast<size_t>(kTargetNameMax)) {
    std::strcpy(capsule.target_name, "NULL");
    char note[kRefusalTextMax + 1];
    std::snprintf(note, sizeof note, "TRGT %.*s", static_cast<int>(length), p);
    capsule.NoteRefusal(kRefusalScenarioValue, 1, note, sizeof note);
  } else {
    std::memcpy(capsule.target_name, p, length);
    capsule.target_name[length] = '\0';
  }

  ReadValues(capsule, "TRGT", end,
             {Int(fields[0]), Int(fields[1]), Int(fields[2]), Int(fields[3]), Int(fields[4]), Int(fields[5]),
              Int(fields[6])},
             2);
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
      ReadValues(*this, "SOLP", line + 4,
                 {Int(&solar_deploy_state), Dbl(&solar_deploy_pos), Int(&solar_track_state), Dbl(&solar_track_pos)});
    } else if (strncasecmp(line, "HTCH", 4) == 0) {
      ReadValues(*this, "HTCH", line + 4,
                 {Int(&grapple_state), Dbl(&grapple_pos), Int(&hatch_state), Dbl(&hatch_pos),
                  Int(&trunk_release_state), Dbl(&trunk_release_pos)});
    } else if (strncasecmp(line, "PARA", 4) == 0) {
      ReadValues(*this, "PARA", line + 4,
                 {Int(&para_value_1), Dbl(&para_value_2), Dbl(&para_value_3), Dbl(&para_value_4),
                  Dbl(&para_value_5), Int(&para_mesh_state), Dbl(&para_value_7)});
    } else if (strncasecmp(line, "TRGT", 4) == 0) {
      int *const fields[7] = {&edl_state,         &reentry_rcs_mode, &roll_vertical_reference,
                              &trgt_value_5,      &hud_reentry_page, &bank_reversal_state,
                              &bank_profile_latch};
      ReadTargetLine(*this, line + 4, fields);
    } else if (strncasecmp(line, "PYLD", 4) == 0) {
      // The flags take any integer, as every int field does: each user
      // tests them for exactly the value it acts on.
      ReadValues(*this, "PYLD", line + 4,
                 {Int(&nosecone_jettisoned), Int(&hatch_removed), Int(&fairings_jettisoned), Int(&trunk_jettisoned),
                  Int(&heatshield_charred), Dbl(&pyld_value_6), Int(&pyld_value_7), Ballast(&ballast_mass),
                  Dbl(&touchdown_timer), Dbl(&glow_level)});
    } else if (strncasecmp(line, "GUID", 4) == 0) {
      // Any value but the two modes leaves the mode as it was.
      ReadValues(*this, "GUID", line + 4,
                 {Field{&guidance_mode, nullptr, kGuidanceClassic, kGuidancePrecision, nullptr}});
    } else if (strncasecmp(line, "HOLD", 4) == 0) {
      // A constant-bank flight (the footprint sweep's): a cosine outside
      // -1..1 holds nothing.
      double held = 2.0;  // none read
      ReadValues(*this, "HOLD", line + 4, {Field{nullptr, &held, 0, 0, &FitCosine}});
      if (held >= -1.0 && held <= 1.0) {
        bank_hold = 1;
        bank_hold_cos = held;
      }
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

  ReadBackTargetName();
}

// The line carries the name's first blank as a '+', so the first '+' turns
// back into a blank: every file written so reads as it always has. A name
// that holds a '+' of its own (the target box takes any name the host
// finds) would lose it, so where the host knows no target by the name with
// the blank but knows one by the name as written, the name stays as written.
void ostrel1_capsule::ReadBackTargetName() {
  char *plus = std::strchr(target_name, '+');
  if (plus == nullptr) return;
  char decoded[kTargetNameMax + 1];
  std::memcpy(decoded, target_name, sizeof decoded);
  decoded[plus - target_name] = ' ';
  if (!NamesTarget(decoded) && NamesTarget(target_name)) return;
  *plus = ' ';
}

bool ostrel1_capsule::NamesTarget(const char *name) const {
  if (oapiGetObjectByName(name) != nullptr) return true;
  OBJHANDLE body = GetGravityRef();
  return body != nullptr && oapiGetBaseByName(body, name) != nullptr;
}
