// Entry bank guidance: the EDL block of the pre-step, the guided bank law
// with its range-to-go energy predictor, and the fixed bank schedule flown
// when no target can be found.
//
// The whole output is one number per step, bank_command (rad): the turn of
// the capsule's 10-degree lean about the airflow. The attitude holds turn it
// into thruster levels.
#include <cmath>

#include "module/ostrel1_capsule.h"

using namespace ostrel1;

namespace {

using ostrel1::kPi;
using ostrel1::kRadPerDeg;

// The automatic mode never runs faster than this time acceleration: the
// holds are tuned for step lengths of a tenth of a second or so.
const double kMaxTimeAcceleration = 10.0;
// Below this altitude (m) the powered landing takes over.
const double kLandingHandOverAltitude = 2500.0;

// The planet the guidance is built for: the capsule's on-board figures,
// shared with the precision mode, not the host's data, because the energy
// table below was computed with them.
using ostrel1::precision::kOnboardMu;
using ostrel1::precision::kOnboardRadius;

// Reference entry energy (J/kg) at a range to go of 1000 km - k * 10 km.
const int kTableSize = 100;
const double kTableStep = 10000.0;         // m
const double kTableSpan = 1000000.0;       // m, range to go at entry 0
const double kPredictorCeiling = 95000.0;  // m
const double kEnergyTable[kTableSize] = {
    31634670.9, 31638354.5, 31640719.8, 31641588.5, 31640753.9, 31637983.4, 31633003.4, 31625535.5,
    31615299.9, 31601786.6, 31584679.2, 31563591.8, 31538104.1, 31507304.2, 31471072.9, 31428064.9,
    31378092.2, 31320216.0, 31254124.3, 31178130.1, 31090994.3, 30993281.1, 30882113.6, 30759373.8,
    30622143.8, 30470833.6, 30303537.1, 30121339.9, 29922852.3, 29707376.4, 29475255.8, 29229552.2,
    28965814.2, 28691427.3, 28401186.5, 28096656.2, 27782524.8, 27461907.3, 27132770.0, 26797988.3,
    26461843.1, 26126902.4, 25790069.0, 25458318.5, 25131845.5, 24811459.2, 24497965.6, 24193190.2,
    23895848.0, 23605191.4, 23318937.7, 23039240.4, 22766967.1, 22497868.8, 22234451.5, 21974357.7,
    21719454.4, 21468189.2, 21218977.8, 20972901.5, 20726343.1, 20483318.6, 20242478.2, 20004135.3,
    19765613.1, 19529528.3, 19294098.9, 19059403.6, 18823895.2, 18589192.5, 18353268.9, 18116096.4,
    17876800.9, 17636143.0, 17392396.2, 17146553.9, 16896737.0, 16641089.8, 16380401.4, 16118915.2,
    15861910.4, 15607749.5, 15356420.9, 15109370.9, 14862996.4, 14632380.5, 14417218.1, 14212118.1,
    14022971.5, 13850591.7, 13695496.9, 13557551.4, 13438007.9, 13331827.2, 13236477.5, 13151765.3,
    13076986.3, 13011270.0, 12953794.3, 12903708.8,
};

// The predictor's energy gap closes with this time constant, s.
const double kEnergyTimeConstant = 10.0;
// Scale of the error index: degrees of bank correction per unit of
// relative energy-rate error.
const double kIndexScale = 24.0;
// An evaluation that yields no index (no rate to compare, or an index too
// large for an int) leaves this in prev_correction_step. Real indexes are
// never negative, and the repeat filter does not compare against it, so it
// can never be matched or adopted.
const double kNoIndex = -1.0;
const double kMaxIndex = 2147483647.0;

// Latch of the steep bank profile: set once the descent has slowed below
// this vertical speed (m/s) under 50 km.
const double kLatchVerticalSpeed = -30.0;

// Terminal band: bank proportional to the heading error, this gain (rad per
// rad of error), limited to +-45 degrees.
const double kTerminalGain = 30.0;
const double kTerminalLimit = 45.0 * kRadPerDeg;

// Heading error into -pi..pi; positive when the target lies to the right.
double HeadingError(double required, double actual) {
  double e = required - actual;
  if (e > kPi)
    e -= 2.0 * kPi;
  else if (e < -kPi)
    e += 2.0 * kPi;
  return e;
}

}  // namespace

void ostrel1_capsule::EdlStep(const ostrel1::SensedState &sensed) {
  if (edl_state <= kEdlOff) return;
  if (oapiGetTimeAcceleration() > kMaxTimeAcceleration) oapiSetTimeAcceleration(kMaxTimeAcceleration);
  const bool precise = guidance_mode == kGuidancePrecision;
  // The precision mode flies against its own navigated motion over the
  // ground, not the host's airspeed (which knows the wind).
  ostrel1::SensedState s = sensed;
  if (precise) s.horizon_air = PrecisionAirflow();

  if (edl_state < kEdlLanding) {
    if (edl_state == kEdlGuidedEntry) {
      if (precise)
        PrecisionBankCommand(s);
      else
        ComputeBankCommand(s);
    }
    // Tested afresh: tracking earlier in the step, or the guided law just
    // now, may have found no target.
    if (edl_state == kEdlFallbackSchedule) ScheduleBankByAltitude(s);
    if (bank_hold == 1) bank_command = std::acos(Limit(bank_hold_cos, -1.0, 1.0));
    ComputeAttitudeTarget(s);
    PitchYawHold();
    RollHold(s);
  }

  if (s.altitude < kLandingHandOverAltitude) {
    ZeroAttitudeGroups();
    if (edl_state != kEdlLanding) {
      // Each hand-over plans its landing afresh.
      precision.landing = precision::LandingState{};
      precision.ground_point_set = 0;
    }
    edl_state = kEdlLanding;
    if (precise)
      PrecisionLanding(s);
    else
      PoweredLanding(s);
  }
}

void ostrel1_capsule::ComputeBankCommand(const ostrel1::SensedState &s) {
  ostrel1::gravity_body = GetGravityRef();
  // Without a target the schedule overwrites bank_command later in this
  // step; the rest still runs on the last tracking values, so the latch,
  // the reversal state and the predictor memory move on as they would.
  if (FindLandingTarget() == nullptr) edl_state = kEdlFallbackSchedule;

  const double h = s.altitude;
  const double vz = s.horizon_air.y;
  const double error = HeadingError(required_heading, velocity_heading);

  // Bank magnitude and reversal deadband by altitude band, in degrees; each
  // later band overrides the earlier ones where it applies.
  double c = 0.0;
  double deadband = 2.0;
  if (h < kPredictorCeiling) {
    if (target_range < kTableSpan) UpdateRangeGuidance(s);
    c = 0.0;
    deadband = 1.5;
  }
  const double correction = bank_correction;
  if (h < 50000.0) {
    if (vz > kLatchVerticalSpeed && bank_profile_latch == 0) bank_profile_latch = 2;
    c = 30.0 + 0.5 * correction;
    deadband = 1.5;
  }
  if (bank_profile_latch == 2) {
    c = 125.0 + 0.5 * correction;
    deadband = 1.75;
  }
  if (h < 20000.0) {
    c = vz > 0 ? 125.0 : 70.0 + correction;
    deadband = 1.5;
  }
  if (h < 15000.0) {
    c = vz > 0 ? 125.0 : 45.0 + 2.0 * correction;
    deadband = 1.25;
  }
  if (h < 13000.0) {
    c = vz > 0 ? 125.0 : 30.0 + 2.0 * correction;
    deadband = 0.5;
  }
  if (h < 10000.0) {
    c = vz > 0 ? 125.0 : 2.0 * correction;
    deadband = 0.5;
  }
  // The magnitude bands bank 0..180 degrees to one side or the other.
  c = c < 0.0 ? 0.0 : (c > 180.0 ? 180.0 : c);
  double bank = c * kRadPerDeg;  // rad
  // The terminal bands carry their own sign and fly without reversals.
  if (h < 7000.0) {
    bank = kTerminalGain * error;
    bank = bank < -kTerminalLimit ? -kTerminalLimit : (bank > kTerminalLimit ? kTerminalLimit : bank);
    bank_reversal_state = kNoReversals;
  }
  if (h < 3000.0) bank = 0.0;
  const double d = deadband * kRadPerDeg;

  // The sign comes from the state before the transition, so a reversal
  // shows one step after the heading error has crossed the deadband.
  switch (bank_reversal_state) {
    case kBankedLeft:
      bank_command = -bank;
      if (error > d) {
        bank_reversal_state = kBankedRight;
        ++bank_reversal_count;
      }
      break;
    case kBankedRight:
      bank_command = bank;
      if (error < -d) {
        bank_reversal_state = kBankedLeft;
        ++bank_reversal_count;
      }
      break;
    case kNoReversals:
      bank_command = bank;
      break;
    default:
      break;  // a state no step sets (from a scenario): the command stands
  }
  // Only a NaN heading or correction (neither is produced here or by the
  // tracking) could make the command undefined; fly no bank rather than
  // hand a NaN to the holds.
  if (std::isnan(bank_command)) bank_command = 0.0;
}

void ostrel1_capsule::UpdateRangeGuidance(const ostrel1::SensedState &s) {
  const double h = s.altitude;
  VECTOR3 v;
  GetRelativeVel(ostrel1::gravity_body, v);
  // Potential added, not subtracted: the reference table is built that way.
  const double energy = kOnboardMu / (kOnboardRadius + h) + 0.5 * dotp(v, v);

  // Where the capsule stands in the table: metres of the last 1000 km
  // already covered. A range of exactly 0 would index one past the end.
  const double x = kTableSpan - target_range;
  double k_real = std::trunc(x / kTableStep);
  if (!(k_real >= 0.0)) k_real = 0.0;
  if (k_real > kTableSize - 1) k_real = kTableSize - 1;
  const int k = static_cast<int>(k_real);
  const int k1 = k + 1 > kTableSize - 1 ? k : k + 1;
  const double slope = (kEnergyTable[k1] - kEnergyTable[k]) / kTableStep;  // J/kg per m
  const double reference = kEnergyTable[k] + slope * (x - kTableStep * k);

  if (prev_energy == 0.0) prev_energy = energy;
  if (prev_table_distance == 0.0) prev_table_distance = x;
  const double dt = post_step_dt;
  const bool have_rates = dt > 0.0;

  double sigma = 0.0;
  double index = kNoIndex;
  if (have_rates) {
    const double rate_energy = (energy - prev_energy) / dt;
    // Close the gap to the reference, plus the rate at which the reference
    // itself falls as the capsule covers ground.
    const double rate_wanted =
        (reference - energy) / kEnergyTimeConstant + slope * (x - prev_table_distance) / dt;
    // Losing energy faster than wanted: less bank; slower: more.
    if (rate_wanted > rate_energy)
      sigma = -1.0;
    else if (rate_wanted < rate_energy)
      sigma = 1.0;
    if (rate_energy != 0.0) {
      const double n = kIndexScale * std::fabs(rate_wanted - rate_energy) / std::fabs(rate_energy);
      // A tiny energy rate gives an index no int holds: treated like no
      // index at all.
      if (n <= kMaxIndex) index = std::trunc(n);
    }
  }
  prev_energy = energy;
  prev_table_distance = x;

  // An index is adopted only once three evaluations in a row produced it.
  if (index != kNoIndex && index == prev_correction_step) {
    correction_repeat_count += 1;
    if (correction_repeat_count > 2) correction_repeat_count = 2;
  } else {
    correction_repeat_count = 0;
  }
  if (correction_repeat_count == 2) held_correction_step = index;
  prev_correction_step = index;

  // The sign is fresh every evaluation even when the held index is old.
  bank_correction = held_correction_step * sigma;
}

void ostrel1_capsule::ScheduleBankByAltitude(const ostrel1::SensedState &s) {
  const double h = s.altitude;
  double bank;  // degrees
  if (h >= 50000.0) {
    bank = 0.0;
  } else if (h >= 43000.0) {
    bank = -30.0;
  } else if (h >= 33000.0) {
    bank = 30.0;
  } else if (h > 28000.0) {
    bank = s.horizon_air.y > kLatchVerticalSpeed ? -125.0 : -30.0;
  } else if (h == 28000.0) {
    bank = -30.0;
  } else if (h >= 27000.0) {
    bank = -125.0;
  } else if (h >= 20000.0) {
    bank = 125.0;
  } else if (h >= 18000.0) {
    bank = 70.0;
  } else if (h >= 15000.0) {
    bank = -70.0;
  } else if (h >= 14000.0) {
    bank = 45.0;
  } else if (h >= 13000.0) {
    bank = -45.0;
  } else if (h >= 11000.0) {
    bank = 30.0;
  } else if (h >= 10000.0) {
    bank = -30.0;
  } else {
    bank = 0.0;  // also a NaN altitude: no bank rather than an undefined one
  }
  bank_command = bank * kRadPerDeg;
  // Every step starts guided again, so the step in which the target comes
  // back flies the guided law.
  edl_state = kEdlGuidedEntry;
}
