// Where a campaign meets the single-flight runner and the host's settings.
#pragma once

#include <string>
#include <vector>

#include "tools/campaign/dispersions.h"
#include "tools/flight/flight.h"

namespace campaign {

// The guidance mode for every run ("" = as the scenario says).
void SetGuidance(flight::FlightOptions &o, const std::string &guidance);
// Saves the flight's scenario as it stands.
void SaveEndScenario(flight::Flight &f, const std::string &path);
// The single-flight plots of a rerun, as `fly --plot` draws them.
bool WriteFlightPlots(const flight::Flight &f, const std::string &dir, std::string *why);

}  // namespace campaign
