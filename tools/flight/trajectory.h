// The trajectory samples a flight keeps for its files: one every `interval`
// s of simulation time, and every step of the last `tail` s (known only at
// the end, so the most recent `tail` s are held back until they are out of
// it). Memory stays bounded however long the flight: past a fixed count the
// kept samples go to an unnamed temporary file, read back once when the
// files are written.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace flight {

struct Sample;

class Trajectory {
 public:
  // memory_samples: kept samples held in memory before the rest go to the
  // temporary file; recent_max: most steps held back for the tail (a tail at
  // a tiny time acceleration is cut to this many steps).
  explicit Trajectory(double interval = 1.0, double tail = 60.0, size_t memory_samples = 1 << 14,
                      size_t recent_max = 1 << 15);

  // Every step's sample, in time order.
  void Add(const Sample &s);
  // The kept samples in time order, each amended by the finisher (when set)
  // on the way out.
  void ForEach(const std::function<void(const Sample &)> &visit) const;
  // What is known only at the end (the target flown to) is filled in here.
  void SetFinisher(std::function<void(Sample &)> finish) { finish_ = std::move(finish); }

  size_t size() const { return in_memory_.size() + spilled_ + recent_.size(); }
  // The samples held in memory now (for the bound's test).
  size_t held_in_memory() const { return in_memory_.size() + recent_.size(); }
  double tail() const { return tail_; }

 private:
  void Decide(const Sample &s);  // a sample leaving the tail: on the grid, or dropped
  void Keep(const Sample &s);

  double interval_, tail_;
  size_t memory_samples_, recent_max_;
  bool have_grid_ = false;
  double next_ = 0;  // next grid time
  std::deque<Sample> recent_;
  std::vector<Sample> in_memory_;
  std::shared_ptr<std::FILE> spill_;
  size_t spilled_ = 0;
  std::function<void(Sample &)> finish_;
};

}  // namespace flight
