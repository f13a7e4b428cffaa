// Where a campaign meets the single-flight runner and the host's settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/campaign/dispersions.h"
#include "tools/flight/flight.h"

namespace campaign {

struct EntryState;

// The guidance mode for every run ("" = as the scenario says).
void SetGuidance(flight::FlightOptions &o, const std::string &guidance);
// Saves the flight's scenario as it stands.
void SaveEndScenario(flight::Flight &f, const std::string &path);
// The single-flight plots of a rerun, as `fly --plot` draws them.
bool WriteFlightPlots(const flight::Flight &f, const std::string &dir, std::string *why);
// A drawn ballast as the crew enters it, put before every other action.
void AddBallastEntry(const Draw &d, std::vector<flight::Action> &actions);
// The capsule's ground-relative entry speed and flight-path angle now.
EntryState EntryOf(const sim::World &w, const VECTOR3 &pos_G, const VECTOR3 &vel_G);

// One flight's world as `fly --set KEY=VALUE ... --seed S` gives it: the
// keys fixed at their values, the world's profiles and errors from S.
struct WorldSettings {
  DispersionSet set;
  Draw draw;
  bool any = false;  // some key was given
};
// Throws CampaignError naming the setting and the key.
WorldSettings ParseWorldSettings(const std::vector<std::string> &settings, uint64_t seed);
// Puts the settings into the loaded flight's world and capsule (the entry
// keys checked against its entry state first). The ballast goes in through
// AddBallastEntry, before the flight is made.
void ApplyWorldSettings(const WorldSettings &s, flight::Flight &f);

}  // namespace campaign
