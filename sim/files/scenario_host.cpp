// The scenario calls a module makes: oapiReadScenario_nextline,
// oapiWriteScenario_string, VESSEL2::clbkSaveState / clbkLoadStateEx and
// VESSEL::ParseScenarioLineEx.
#include <string>

#include "host/api.h"
#include "sim/files/scenario_lines.h"
#include "sim/units.h"

using sim::World;

namespace {

// The tanks exist once class set-up has run, so the levels go straight in.
void SetLevels(sim::Vessel &v, const sim::scenario::StandardLine &s, VESSELSTATUS *vs) {
  for (const auto &l : s.levels) {
    if (l.first >= static_cast<int>(v.propellants.size())) continue;
    sim::Propellant &p = *v.propellants[static_cast<size_t>(l.first)];
    p.mass = l.second * p.max_mass;
    if (l.first == 0 && vs != nullptr) vs->fuel = l.second;
  }
}

// POS and HEADING arrive on separate lines; the place is kept in the
// status's spare vectors (vdata[0] = lon, lat, heading in rad; flag[0] bit
// 0 once POS was read) and the vessel is set down at it. An RPOS or AROT of
// the block (flag[0] bits 1 and 2) is the exact resting state and is kept,
// whichever line comes first.
void SetDown(World &w, sim::Vessel *v, const sim::scenario::StandardLine &s, VESSELSTATUS &vs) {
  const double d = sim::kRadPerDeg;
  if (s.kind == sim::scenario::StandardLine::kPos) {
    vs.vdata[0].x = s.lon * d;
    vs.vdata[0].y = s.lat * d;
    vs.flag[0] |= 1;
  } else {
    vs.vdata[0].z = s.heading * d;
  }
  if (v == nullptr || (vs.flag[0] & 1) == 0) return;
  w.LandVessel(v, vs.vdata[0].y, vs.vdata[0].x, vs.vdata[0].z);
  if ((vs.flag[0] & 2) == 0) vs.rpos = v->pos_G - w.planet().pos;
  vs.rvel = v->vel_G;
  if ((vs.flag[0] & 4) == 0) vs.arot = sim::EulerFromRotation(v->rot_VG);
  vs.vrot = {0, 0, 0};
  vs.status = VESSEL_STATUS_LANDED;
}

}  // namespace

bool oapiReadScenario_nextline(FILEHANDLE scn, char *&line) {
  World *w = World::Current();
  sim::Vessel *v = w != nullptr ? w->FindVessel(static_cast<OBJHANDLE>(scn)) : nullptr;
  if (v == nullptr || v->scenario_cursor >= v->scenario_lines.size()) {
    line = nullptr;
    return false;
  }
  // The module gets the stored line itself: writable, and valid until the
  // block is read again.
  line = &v->scenario_lines[v->scenario_cursor++][0];
  return true;
}

void oapiWriteScenario_string(FILEHANDLE scn, const char *item, const char *string) {
  sim::scenario::ScenarioWriter *w = sim::scenario::CheckWriter(scn);
  if (w == nullptr) return;
  std::string line = sim::scenario::OneLine(item);
  const std::string value = sim::scenario::OneLine(string);
  if (!value.empty()) {
    line += ' ';
    line += value;
  }
  w->lines.push_back(std::move(line));
}

void VESSEL2::clbkSaveState(FILEHANDLE scn) {
  const sim::scenario::ScenarioWriter *writer = sim::scenario::CheckWriter(scn);
  if (writer == nullptr) return;
  const sim::Vessel *v = writer->world->FindVessel(vessel_handle_);
  if (v == nullptr) return;
  sim::scenario::WriteStandardLines(*writer->world, *v, scn);
}

void VESSEL2::clbkLoadStateEx(FILEHANDLE scn, void *status) {
  char *line = nullptr;
  while (oapiReadScenario_nextline(scn, line)) ParseScenarioLineEx(line, status);
}

void VESSEL::ParseScenarioLineEx(char *line, void *status) const {
  World *w = World::Current();
  if (w == nullptr || line == nullptr) return;
  std::string error;
  const sim::scenario::StandardLine s = sim::scenario::ReadStandardLine(line, &error);
  sim::Vessel *v = w->FindVessel(vessel_handle_);
  // A file's host lines were checked when it was read; a line that still
  // does not read came from elsewhere (a module's own text) and is left
  // out, which the user must hear of.
  if (!error.empty())
    w->Warn("vessel '" + (v != nullptr ? v->name : std::string("?")) + "': " + error + "; the line is ignored");
  if (s.kind == sim::scenario::StandardLine::kNone) return;  // not the host's line, or unreadable
  auto *vs = static_cast<VESSELSTATUS *>(status);
  const double d = sim::kRadPerDeg;
  switch (s.kind) {
    case sim::scenario::StandardLine::kStatus:
      if (vs != nullptr) {
        vs->status = s.landed ? VESSEL_STATUS_LANDED : VESSEL_STATUS_FLYING;
        vs->rbody = &w->planet();
      }
      break;
    case sim::scenario::StandardLine::kRpos:
      if (vs != nullptr) {
        vs->rpos = s.v;
        vs->flag[0] |= 2;
      }
      break;
    case sim::scenario::StandardLine::kRvel:
      if (vs != nullptr) vs->rvel = s.v;
      break;
    case sim::scenario::StandardLine::kArot:
      if (vs != nullptr) {
        vs->arot = s.v * d;
        vs->flag[0] |= 4;
      }
      break;
    case sim::scenario::StandardLine::kVrot:
      if (vs != nullptr) vs->vrot = s.v * d;
      break;
    case sim::scenario::StandardLine::kPrplevel:
      if (v != nullptr) SetLevels(*v, s, vs);
      break;
    case sim::scenario::StandardLine::kPos:
    case sim::scenario::StandardLine::kHeading:
      if (vs != nullptr) SetDown(*w, v, s, *vs);
      break;
    case sim::scenario::StandardLine::kEntry: {
      // The file reader refuses such a line; from a module's own text it
      // is left out, and the user hears of it.
      const std::string problem = sim::scenario::EntryProblem(*w, s.entry);
      if (!problem.empty()) {
        w->Warn("vessel '" + (v != nullptr ? v->name : std::string("?")) + "': " + problem + "; the line is ignored");
      } else if (vs != nullptr) {
        sim::scenario::EntryToStatus(*w, s.entry, *vs);
      }
      break;
    }
    default:
      break;  // ATTACHED: made by the scenario reader once every vessel exists
  }
}
