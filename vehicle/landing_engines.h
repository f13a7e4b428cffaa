// The four landing engines' figures, shared by the propulsion that creates
// them and the landings that plan with them.
#pragma once

namespace ostrel1 {

const int kLandingEngineCount = 4;
const double kLandingEngineThrust = 70000.0;  // N, each
// Each engine is canted 45 deg off the capsule's axis; this share of its
// thrust (its direction's axial component, as created) pushes along the axis.
const double kLandingEngineAxialShare = 0.7071;
const double kLandingEngineAxialThrust = kLandingEngineThrust * kLandingEngineAxialShare;  // N, each: 49,497
const double kLandingEnginesAxialThrust = kLandingEngineCount * kLandingEngineAxialThrust;  // N, all four

}  // namespace ostrel1
