/*
 * Thins samples to a time grid but keeps the newest stretch whole. Add queues each sample, Decide
 * judges it once it leaves the tail, and Keep stores it in memory or, when that is full, in a
 * file. ForEach visits memory, file and queue in that order, which is time order if Add was called
 * in time order.
 */
#include "tools/flight/trajectory.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/flight/flight.h"

namespace flight {

Trajectory::Trajectory(double interval, double tail, size_t memory_samples, size_t recent_max)
    : interval_(interval > 0 ? interval : 1.0),
      tail_(tail >= 0 ? tail : 0),
      memory_samples_(memory_samples),
      recent_max_(recent_max > 0 ? recent_max : 1) {}

void Trajectory::Add(const Sample &s) {
  recent_.push_back(s);
  while (!recent_.empty() && (s.time - recent_.front().time > tail_ || recent_.size() > recent_max_)) {
    Decide(recent_.front());
    recent_.pop_front();
  }
}

void Trajectory::Decide(const Sample &s) {
  // With an interval of 1 s, a sample kept at 3.4 sets next_ to 4, so 3.9 is dropped and 4.1 kept.
  // The first sample is always kept.
  if (have_grid_ && s.time < next_ - 1e-9) return;
  Keep(s);
  // The next grid time after this sample, computed rather than stepped to,
  // so a time far beyond 2^53 s (where adding the interval changes nothing)
  // still moves on: at worst every sample is kept.
  const double steps = std::floor(s.time / interval_ + 1e-9) + 1;
  next_ = std::max(steps * interval_, std::nextafter(s.time, HUGE_VAL));
  have_grid_ = true;
}

void Trajectory::Keep(const Sample &s) {
  if (in_memory_.size() < memory_samples_) {
    in_memory_.push_back(s);
    return;
  }
  if (!spill_) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr) throw FlightError(std::string("trajectory: no temporary file: ") + std::strerror(errno));
    spill_.reset(f, std::fclose);
  }
  if (std::fwrite(&s, sizeof s, 1, spill_.get()) != 1)
    throw FlightError(std::string("trajectory: cannot write the temporary file: ") + std::strerror(errno));
  ++spilled_;
}

void Trajectory::ForEach(const std::function<void(const Sample &)> &visit) const {
  // Taken by value, so the finisher changes a copy and the stored samples stay as they were.
  const auto out = [&](Sample s) {
    if (finish_) finish_(s);
    visit(s);
  };
  for (const Sample &s : in_memory_) out(s);
  if (spill_) {
    std::FILE *f = spill_.get();
    std::fflush(f);
    std::rewind(f);
    Sample s;
    for (size_t i = 0; i < spilled_; ++i) {
      if (std::fread(&s, sizeof s, 1, f) != 1)
        throw FlightError(std::string("trajectory: cannot read the temporary file back: ") + std::strerror(errno));
      out(s);
    }
    // Back to the end, so that a later Keep appends.
    std::fseek(f, 0, SEEK_END);
  }
  for (const Sample &s : recent_) out(s);
}

}  // namespace flight
