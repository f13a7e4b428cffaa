// Reading a scenario: the text checked whole, section by section, before
// the world is touched (sections, the environment, every block's header and
// the host's own lines in it), then the environment, the vessels through
// the host's creation path and the attachments between them. Lines that
// are not the host's belong to the vessel's module, which handles them its
// own way; the host never complains about them.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/files/scenario.h"
#include "sim/files/scenario_lines.h"
#include "sim/text.h"
#include "sim/units.h"

namespace sim {

using namespace scenario;

namespace {

struct PropellantLevel {
  int tank;
  double fraction;
  int line;
};

struct VesselBlock {
  std::string name, class_name;
  int header_line = 0;
  std::vector<std::string> lines;  // as handed to the module, trimmed
  std::vector<int> line_numbers;   // of each of `lines` in the file
  bool landed = false;
  bool has_rpos = false, has_rvel = false, has_entry = false, has_pos = false;
  int entry_line = 0, pos_line = 0, rpos_line = 0;
  VECTOR3 rpos{0, 0, 0};                 // m from the planet's centre
  double entry_altitude = 0;             // m
  double entry[6] = {0, 0, 0, 0, 0, 0};  // the ENTRY line's numbers
  double lat = 0, lon = 0, heading = 0;  // landed, rad
  std::vector<PropellantLevel> levels;
  bool attached = false;
  int attached_line = 0;
  int child_point = 0, parent_point = 0;
  std::string parent;
};

struct BaseLine {
  std::string name;
  double lat, lon, elevation;  // rad, rad, m
};

struct ParsedScenario {
  std::string description;
  bool has_date = false, has_rotation = false, has_warp = false;
  double mjd = 0, rotation = 0, warp = 1;
  std::vector<BaseLine> bases;
  std::vector<VesselBlock> vessels;
};

// One letter changed, added, dropped or two neighbours swapped, case aside.
bool OneTypo(const std::string &typed, const std::string &meant) {
  std::string a, b;
  for (char c : typed) a += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char c : meant) b += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (a == b) return true;
  if (a.size() == b.size()) {
    size_t first = 0;
    while (a[first] == b[first]) ++first;
    if (a.compare(first + 1, std::string::npos, b, first + 1, std::string::npos) == 0) return true;  // one changed
    return first + 1 < a.size() && a[first] == b[first + 1] && a[first + 1] == b[first] &&
           a.compare(first + 2, std::string::npos, b, first + 2, std::string::npos) == 0;  // two swapped
  }
  const std::string &longer = a.size() > b.size() ? a : b, &shorter = a.size() > b.size() ? b : a;
  if (longer.size() != shorter.size() + 1) return false;
  size_t i = 0;
  while (i < shorter.size() && longer[i] == shorter[i]) ++i;
  return longer.compare(i + 1, std::string::npos, shorter, i, std::string::npos) == 0;  // one added or dropped
}

// Checks a finished block: it must say where the vessel is, one way, and
// that place must be above the inside of the planet.
void CheckBlock(const World &world, const VesselBlock &b, const std::string &file, int end_line) {
  const std::string who = "vessel '" + b.name + "'";
  if (b.has_rpos && !b.attached) {
    const double depth = world.planet().radius - length(b.rpos);
    if (depth > kMaxDepthBelowSurface) Fail(file, b.rpos_line, who + ": RPOS is " + DepthProblem(depth));
    if (b.landed && -depth > World::kMaxLandedHeight)
      Fail(file, b.rpos_line,
           who + " is landed but its RPOS is " + Kilometres(-depth) + " above the mean surface (at most " +
               Kilometres(World::kMaxLandedHeight) + " is accepted)");
  }
  if (b.landed) {
    if (b.has_entry) Fail(file, b.entry_line, who + " is landed; ENTRY is for a vessel in flight");
    if (!b.has_pos && !b.has_rpos && !b.attached)
      Fail(file, end_line, who + " is landed but has no POS line");
    return;
  }
  if (b.has_pos) Fail(file, b.pos_line, who + " is flying; POS is for a landed vessel (STATUS Landed)");
  if (b.has_entry && (b.has_rpos || b.has_rvel))
    Fail(file, b.entry_line, who + ": ENTRY and RPOS/RVEL both give the position; use one");
  if (b.has_entry) {
    const std::string problem = EntryProblem(world, b.entry);
    if (!problem.empty()) Fail(file, b.entry_line, who + ": " + problem);
  }
  if (!b.has_entry && !b.attached) {
    if (!b.has_rpos || !b.has_rvel) {
      // A mistyped position line goes to the module as one of its own; the
      // vessel then has none. Named at its own line when one looks like it.
      for (size_t i = 0; i < b.lines.size(); ++i) {
        const std::string key = b.lines[i].substr(0, b.lines[i].find_first_of(" \t"));
        for (const char *meant : {"ENTRY", "RPOS", "RVEL"})
          if (key != meant && key.size() + 1 >= std::strlen(meant) && key.size() <= std::strlen(meant) + 1 &&
              OneTypo(key, meant))
            Fail(file, i < b.line_numbers.size() ? b.line_numbers[i] : end_line,
                 who + " has no position, and '" + key + "' is no line the host reads (did you mean " + meant + "?)");
      }
      Fail(file, end_line,
           who + " has no position: give RPOS and RVEL, an ENTRY line, or STATUS Landed with POS");
    }
  }
}

// Reads the text of a scenario section by section. Nothing in the world is
// changed: the result is checked whole before the loader creates anything.
class ScenarioParser {
 public:
  ScenarioParser(const World &world, const std::string &file) : world_(world), file_(file) {}

  ParsedScenario Parse(const std::string &text) {
    std::istringstream in(text);
    std::string raw;
    for (LineRead r; (r = ReadLine(in, raw)) != LineRead::kEnd;) {
      ++line_no_;
      if (r == LineRead::kTooLong) Fail(TooLongMessage());
      if (mode_ == kDesc) {
        DescriptionLine(raw);
        continue;
      }
      const std::string line = Trim(raw);
      if (line.empty() || line[0] == ';') continue;
      switch (mode_) {
        case kTop:
          TopLine(line);
          break;
        case kEnv:
          EnvironmentLine(line);
          break;
        case kShips:
          ShipsLine(line);
          break;
        case kBlock:
          BlockLine(line);
          break;
        case kDesc:
          break;
      }
    }
    CheckEnd();
    CheckParents();
    return std::move(out_);
  }

 private:
  enum Mode { kTop, kDesc, kEnv, kShips, kBlock };

  [[noreturn]] void Fail(const std::string &message) const { sim::Fail(file_, line_no_, message); }

  // Outside every section: only the three section openers.
  void TopLine(const std::string &line) {
    Mode next;
    bool *seen;
    if (line == "BEGIN_DESC") {
      next = kDesc, seen = &seen_desc_;
    } else if (line == "BEGIN_ENVIRONMENT") {
      next = kEnv, seen = &seen_env_;
    } else if (line == "BEGIN_SHIPS") {
      next = kShips, seen = &seen_ships_;
    } else {
      Fail("unknown section '" + line + "' (expected BEGIN_DESC, BEGIN_ENVIRONMENT or BEGIN_SHIPS)");
    }
    if (*seen) Fail("second " + line + " section");
    *seen = true;
    section_line_ = line_no_;
    mode_ = next;
  }

  // The description is kept as written; only its terminator is special.
  void DescriptionLine(const std::string &raw) {
    const std::string right = TrimRight(raw);
    if (right != "END_DESC") {
      desc_lines_.push_back(right);
      return;
    }
    mode_ = kTop;
    std::string joined;
    for (size_t i = 0; i < desc_lines_.size(); ++i) joined += (i ? "\n" : "") + desc_lines_[i];
    out_.description = joined;
  }

  void EnvironmentLine(const std::string &line) {
    const std::vector<std::string> w = Words(line);
    const std::string key = Upper(w[0]);
    if (line == "END_ENVIRONMENT") {
      mode_ = kTop;
    } else if (key == "DATE") {
      if (w.size() != 3 || !SameNoCase(w[1], "MJD") || !ParseNumber(w[2], &out_.mjd))
        Fail("malformed DATE line: expected 'DATE MJD <modified Julian date>'");
      out_.has_date = true;
    } else if (key == "PLANET") {
      if (w.size() != 2) Fail("malformed PLANET line: expected 'PLANET <name>'");
      if (!SameNoCase(w[1], world_.planet().name))
        Fail("unknown planet '" + w[1] + "' (this host has " + world_.planet().name + ")");
    } else if (key == "ROTATION") {
      if (w.size() != 2 || !ParseNumber(w[1], &out_.rotation))
        Fail("malformed ROTATION line: expected 'ROTATION <rad>'");
      out_.has_rotation = true;
    } else if (key == "WARP") {
      if (w.size() != 2 || !ParseNumber(w[1], &out_.warp) || out_.warp <= 0)
        Fail("malformed WARP line: expected 'WARP <time acceleration > 0>'");
      out_.has_warp = true;
    } else if (key == "BASE") {
      ReadBase(w);
    } else {
      Fail("unknown environment line '" + line + "'");
    }
  }

  void ReadBase(const std::vector<std::string> &w) {
    double n[3] = {0, 0, 0};
    const bool ok = w.size() == 4 ? ExactNumbers(w, 2, 2, n) : ExactNumbers(w, 2, 3, n);
    if (!ok) Fail("malformed BASE line: expected 'BASE <name> <lat deg> <lon deg> [<elevation m>]'");
    if (n[0] < -90 || n[0] > 90) Fail("BASE latitude must be within -90..90 deg");
    // A base stands on the ground: from the deepest crater to above the
    // highest mountain. An elevation of 1e308 m made every distance to the
    // base infinite.
    if (!(n[2] >= -kMaxDepthBelowSurface && n[2] <= kMaxBaseElevation))
      Fail(Format("BASE elevation %.6g m is not on the ground (%.0f..%.0f m is accepted)", n[2],
                  -kMaxDepthBelowSurface, kMaxBaseElevation));
    if (w[1].find('\0') != std::string::npos) Fail("base name holds a NUL character");
    for (const auto &b : out_.bases)
      if (b.name == w[1]) Fail("second base named '" + w[1] + "'");
    out_.bases.push_back({w[1], n[0] * kRadPerDeg, n[1] * kRadPerDeg, n[2]});
  }

  // Between vessel blocks: a block's header or the end of the section.
  void ShipsLine(const std::string &line) {
    if (line == "END_SHIPS") {
      mode_ = kTop;
      return;
    }
    if (line == "END") Fail("END without a vessel line before it");
    // The class name cannot hold a ':', so the last one ends the vessel name.
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size())
      Fail("expected a vessel line '<name>:<class>' or END_SHIPS, found '" + line + "'");
    block_ = VesselBlock{};
    block_.name = Trim(line.substr(0, colon));
    block_.class_name = Trim(line.substr(colon + 1));
    block_.header_line = line_no_;
    if (block_.name.empty() || block_.class_name.empty())
      Fail("expected a vessel line '<name>:<class>', found '" + line + "'");
    // A name must come back from the file a save writes, and a module
    // sees it as C text: a line break cannot be written, and a NUL would
    // cut the name short.
    if (block_.name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      Fail("vessel name holds a line break or NUL character");
    if (block_.class_name.find('\0') != std::string::npos) Fail("vessel class name holds a NUL character");
    if (!names_.insert(block_.name).second) Fail("second vessel named '" + block_.name + "'");
    if (world_.FindVessel(block_.name) != nullptr)
      Fail("a vessel named '" + block_.name + "' already exists in this world");
    try {
      world_.ResolveClass(block_.class_name);
    } catch (const HostError &e) {
      Fail(e.what());
    }
    mode_ = kBlock;
  }

  // Inside a vessel block: the host's own lines are read and checked here;
  // every line, the module's too, goes to the module in order.
  void BlockLine(const std::string &line) {
    if (line == "END") {
      CheckBlock(world_, block_, file_, line_no_);
      out_.vessels.push_back(std::move(block_));
      block_ = VesselBlock{};
      mode_ = kShips;
      return;
    }
    if (line == "END_SHIPS")
      Fail("vessel '" + block_.name + "' (line " + std::to_string(block_.header_line) + ") has no END");
    std::string error;
    const StandardLine s = ReadStandardLine(line, &error);
    if (!error.empty()) Fail(error);
    switch (s.kind) {
      case StandardLine::kStatus:
        if (!SameNoCase(s.body, world_.planet().name))
          Fail("unknown reference body '" + s.body + "' (this host has " + world_.planet().name + ")");
        block_.landed = s.landed;
        break;
      case StandardLine::kRpos:
        block_.has_rpos = true;
        block_.rpos_line = line_no_;
        block_.rpos = s.v;
        break;
      case StandardLine::kRvel:
        block_.has_rvel = true;
        break;
      case StandardLine::kPrplevel:
        for (const auto &l : s.levels) block_.levels.push_back({l.first, l.second, line_no_});
        break;
      case StandardLine::kAttached:
        if (s.parent == block_.name) Fail("vessel '" + block_.name + "' cannot be attached to itself");
        block_.attached = true;
        block_.attached_line = line_no_;
        block_.child_point = s.child_point;
        block_.parent_point = s.parent_point;
        block_.parent = s.parent;
        break;
      case StandardLine::kPos:
        block_.has_pos = true;
        block_.pos_line = line_no_;
        block_.lon = s.lon * kRadPerDeg;
        block_.lat = s.lat * kRadPerDeg;
        break;
      case StandardLine::kHeading:
        block_.heading = s.heading * kRadPerDeg;
        break;
      case StandardLine::kEntry:
        block_.has_entry = true;
        block_.entry_line = line_no_;
        block_.entry_altitude = s.entry[0];
        std::copy(s.entry, s.entry + 6, block_.entry);
        break;
      default:
        break;
    }
    block_.lines.push_back(line);
    block_.line_numbers.push_back(line_no_);
  }

  // A section still open at the end of the text.
  void CheckEnd() const {
    const std::string opened = " (line " + std::to_string(section_line_) + ")";
    switch (mode_) {
      case kDesc:
        Fail("BEGIN_DESC" + opened + " has no END_DESC");
      case kEnv:
        Fail("BEGIN_ENVIRONMENT" + opened + " has no END_ENVIRONMENT");
      case kShips:
        Fail("BEGIN_SHIPS" + opened + " has no END_SHIPS");
      case kBlock:
        Fail("vessel '" + block_.name + "' (line " + std::to_string(block_.header_line) + ") has no END");
      case kTop:
        break;
    }
  }

  // Every parent must be a vessel of this file or of the world already.
  void CheckParents() const {
    for (const VesselBlock &b : out_.vessels) {
      if (!b.attached) continue;
      if (names_.count(b.parent) == 0 && world_.FindVessel(b.parent) == nullptr)
        sim::Fail(file_, b.attached_line,
                  "vessel '" + b.name + "' is attached to unknown vessel '" + b.parent + "'");
    }
  }

  const World &world_;
  const std::string &file_;
  ParsedScenario out_;
  Mode mode_ = kTop;
  int line_no_ = 0;
  bool seen_desc_ = false, seen_env_ = false, seen_ships_ = false;
  int section_line_ = 0;
  VesselBlock block_;
  std::set<std::string> names_;
  std::vector<std::string> desc_lines_;
};

// Reads a whole file, refusing it at its first line longer than the
// readers accept rather than taking such a line into memory.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw HostError(path + ": cannot be read: " + std::strerror(errno));
  std::string text, line;
  int line_no = 0;
  for (LineRead r; (r = ReadLine(f, line)) != LineRead::kEnd;) {
    ++line_no;
    if (r == LineRead::kTooLong) Fail(path, line_no, TooLongMessage());
    if (r == LineRead::kError) throw HostError(path + ": cannot be read: " + line);
    text += line;
    text += '\n';
  }
  if (f.bad()) throw HostError(path + ": read error");
  return text;
}

// What the environment was before a load, to put back if the load fails.
struct EnvironmentSnapshot {
  double mjd0, sim_time, rotation_offset, warp;
  size_t bases;
  std::vector<std::pair<Base *, Base>> changed_bases;
};

}  // namespace

namespace {

// The scenario's date, turn of the planet, time acceleration and bases,
// with what they were before in `before`.
void ApplyEnvironment(World &world, const ParsedScenario &scn, EnvironmentSnapshot &before) {
  before = EnvironmentSnapshot{world.options().mjd0,           world.sim_time(),
                               world.planet().rotation_offset, world.time_acceleration(),
                               world.planet().bases.size(),    {}};
  // The clock restarts at the scenario's date, and the planet stands where
  // it stood when the scenario was saved.
  if (scn.has_date) world.set_mjd0(scn.mjd);
  world.set_sim_time(0);
  if (scn.has_rotation) world.planet().rotation_offset = scn.rotation;
  if (scn.has_warp) world.set_time_acceleration(scn.warp);
  for (const BaseLine &b : scn.bases) {
    if (Base *old = world.FindBase(b.name)) {
      before.changed_bases.emplace_back(old, *old);
      old->lat = b.lat;
      old->lon = b.lon;
      old->elevation = b.elevation;
    } else {
      world.AddBase(b.name, b.lat, b.lon, b.elevation);
    }
  }
}

void RestoreEnvironment(World &world, const EnvironmentSnapshot &before) {
  world.set_mjd0(before.mjd0);
  world.set_sim_time(before.sim_time);
  world.planet().rotation_offset = before.rotation_offset;
  world.set_time_acceleration(before.warp);
  for (auto &c : before.changed_bases) *c.first = c.second;
  if (world.planet().bases.size() > before.bases) world.planet().bases.resize(before.bases);
}

// Creates the block's vessel (added to `created` at once, so a failure
// after it removes it too), sets it down and fills its tanks.
void CreateBlockVessel(World &world, const VesselBlock &b, const std::string &file, std::vector<Vessel *> &created) {
  Vessel *v = nullptr;
  try {
    v = world.CreateVesselFromLines(b.name, b.class_name, b.lines);
  } catch (const HostError &e) {
    Fail(file, b.header_line, e.what());
  }
  created.push_back(v);
  if (v->name != b.name) Fail(file, b.header_line, "vessel '" + b.name + "' could not keep its name");
  // RPOS, when a landed block has it, is the exact resting place and
  // already applied; POS alone sets the vessel down upright.
  if (b.landed && b.has_pos && !b.has_rpos) world.LandVessel(v, b.lat, b.lon, b.heading);
  for (const PropellantLevel &l : b.levels) {
    if (l.tank >= static_cast<int>(v->propellants.size()))
      Fail(file, l.line,
           "PRPLEVEL tank " + std::to_string(l.tank) + ": vessel '" + b.name + "' has " +
               std::to_string(v->propellants.size()) + " tank(s)");
    Propellant &p = *v->propellants[static_cast<size_t>(l.tank)];
    p.mass = l.fraction * p.max_mass;
  }
}

// The block's ATTACHED line, once every vessel exists.
void AttachBlockVessel(World &world, const VesselBlock &b, const std::string &file) {
  Vessel *child = world.FindVessel(b.name);
  Vessel *parent = world.FindVessel(b.parent);
  Attachment *cp = child != nullptr ? NthPoint(*child, true, b.child_point) : nullptr;
  Attachment *pp = parent != nullptr ? NthPoint(*parent, false, b.parent_point) : nullptr;
  if (cp == nullptr)
    Fail(file, b.attached_line,
         "vessel '" + b.name + "' has no parent-side attachment point " + std::to_string(b.child_point) +
             " (it has " + std::to_string(child != nullptr ? CountPoints(*child, true) : 0) + ")");
  if (pp == nullptr)
    Fail(file, b.attached_line,
         "vessel '" + b.parent + "' has no child-side attachment point " + std::to_string(b.parent_point) +
             " (it has " + std::to_string(parent != nullptr ? CountPoints(*parent, false) : 0) + ")");
  if (!world.Attach(parent, pp, child, cp))
    Fail(file, b.attached_line,
         "vessel '" + b.name + "' cannot be attached to '" + b.parent + "' (point in use or a loop)");
}

}  // namespace

void LoadScenarioText(World &world, const std::string &text, const std::string &file) {
  // The modules of the new vessels reach the host through the current world.
  if (World::Current() != &world) throw HostError(file + ": the world to load into is not the current one");
  const ParsedScenario scn = ScenarioParser(world, file).Parse(text);
  EnvironmentSnapshot before;
  ApplyEnvironment(world, scn, before);
  std::vector<Vessel *> created;
  try {
    for (const VesselBlock &b : scn.vessels) CreateBlockVessel(world, b, file, created);
    // Attachments once every vessel exists, whatever the order of the blocks.
    for (const VesselBlock &b : scn.vessels)
      if (b.attached) AttachBlockVessel(world, b, file);
    world.UpdateChildren();
    // The modules read their own lines too; whatever they made of them, a
    // vessel whose state is no number, or inside the planet, is refused
    // here rather than flown.
    for (size_t i = 0; i < created.size(); ++i) {
      const std::string problem = StateProblem(world, *created[i]);
      if (!problem.empty())
        Fail(file, scn.vessels[i].header_line, "vessel '" + scn.vessels[i].name + "' after loading: " + problem);
    }
  } catch (...) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) world.DeleteVessel(*it);
    RestoreEnvironment(world, before);
    throw;
  }
}

void LoadScenario(World &world, const std::string &path) { LoadScenarioText(world, ReadFile(path), path); }

std::string ScenarioDescriptionFromText(const std::string &text, const std::string &file) {
  std::istringstream in(text);
  std::string raw;
  int line_no = 0, begin = 0;
  bool inside = false;
  std::string joined;
  bool first = true;
  for (LineRead r; (r = ReadLine(in, raw)) != LineRead::kEnd;) {
    ++line_no;
    if (r == LineRead::kTooLong) Fail(file, line_no, TooLongMessage());
    const std::string right = TrimRight(raw);
    if (inside) {
      if (right == "END_DESC") return joined;
      joined += (first ? "" : "\n") + right;
      first = false;
    } else if (Trim(raw) == "BEGIN_DESC") {
      inside = true;
      begin = line_no;
    }
  }
  if (inside) Fail(file, line_no, "BEGIN_DESC (line " + std::to_string(begin) + ") has no END_DESC");
  return "";
}

std::string ReadScenarioDescription(const std::string &path) {
  return ScenarioDescriptionFromText(ReadFile(path), path);
}

}  // namespace sim
