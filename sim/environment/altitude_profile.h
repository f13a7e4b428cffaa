// A zero-mean random function of altitude: the first-order Gauss-Markov
// process whose autocorrelation is exp(-|dh| / L), drawn once on a grid and
// read by linear interpolation. The density waves and the turbulence are
// such profiles.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class AltitudeProfile {
 public:
  // Every altitude reads 0.
  AltitudeProfile() = default;
  // Standard deviation sigma, correlation length scale_m, the values drawn
  // from (seed, stream) alone.
  AltitudeProfile(double sigma, double scale_m, uint64_t seed, uint64_t stream);

  // The profile at an altitude (m); below the grid's bottom and above its
  // top it holds the end value, and a NaN altitude reads 0.
  double At(double altitude) const;
  bool empty() const { return nodes_.empty(); }

  // The span the grid covers, m: from well below the lowest ground to where
  // the air no longer loads a vessel.
  static constexpr double kBottom = -10000.0;
  static constexpr double kTop = 200000.0;
  // Nodes per correlation length: linear interpolation between nodes
  // loses (1 - phi) / 2 of the variance at the midpoints (phi the nodes'
  // correlation), 1 % at 50 nodes.
  static constexpr double kNodesPerScale = 50.0;
  // The finest node spacing, m (it bounds the grid for tiny lengths).
  static constexpr double kMinSpacing = 10.0;

 private:
  double spacing_ = 0, inv_spacing_ = 0;
  std::vector<double> nodes_;
};

}  // namespace sim
