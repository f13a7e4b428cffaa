#include "sim/environment/altitude_profile.h"

#include <algorithm>
#include <cmath>

#include "sim/environment/random.h"

namespace sim {

// The process in altitude steps of d: x[k+1] = phi x[k] + sigma sqrt(1 - phi^2) w[k+1]
// with phi = exp(-d / L) and w standard normal, started from its stationary
// spread (x[0] = sigma w[0]), so every node has variance sigma^2 and nodes
// n apart correlate as phi^n = exp(-n d / L).
AltitudeProfile::AltitudeProfile(double sigma, double scale_m, uint64_t seed, uint64_t stream) {
  if (!(sigma > 0) || !(scale_m > 0) || !std::isfinite(sigma) || !std::isfinite(scale_m)) return;
  spacing_ = std::max(scale_m / kNodesPerScale, kMinSpacing);
  inv_spacing_ = 1.0 / spacing_;
  const size_t n = static_cast<size_t>(std::ceil((kTop - kBottom) / spacing_)) + 1;
  const double phi = std::exp(-spacing_ / scale_m);
  const double kick = sigma * std::sqrt(1.0 - phi * phi);
  nodes_.resize(n);
  nodes_[0] = sigma * NormalDraw(seed, stream, 0);
  for (size_t k = 1; k < n; ++k) nodes_[k] = phi * nodes_[k - 1] + kick * NormalDraw(seed, stream, k);
}

double AltitudeProfile::At(double altitude) const {
  if (nodes_.empty() || std::isnan(altitude)) return 0.0;
  const double f = (altitude - kBottom) * inv_spacing_;
  if (!(f > 0)) return nodes_.front();
  const double last = static_cast<double>(nodes_.size() - 1);
  if (!(f < last)) return nodes_.back();
  const size_t k = static_cast<size_t>(f);
  const double t = f - static_cast<double>(k);
  return nodes_[k] + t * (nodes_[k + 1] - nodes_[k]);
}

}  // namespace sim
