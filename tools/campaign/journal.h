// runs.jsonl, the campaign's journal: one JSON line a run, appended with
// one write as each run ends, so a kill loses no run that had ended; read
// line by line (never whole), each line checked field by field. Per run
// only where its line is stays in memory (a few dozen bytes, so a fork of
// the campaign's process costs the same at its last run as at its first);
// the numbers the statistics need are read back from the lines at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/campaign/campaign.h"

namespace campaign {

// What campaign.json's statistics need of one run, where the parsed record
// takes kilobytes.
struct RunNumbers {
  enum Outcome : uint8_t { kLanded, kHardLanding, kCrashed, kTimeout, kFailed };
  long run = 0;
  Outcome outcome = kFailed;
  bool touched = false, has_target = false, has_miss = false;
  double decel = 0, q = 0;                   // peak deceleration (g) and dynamic pressure (Pa)
  double speed = 0, tilt = 0, prop_left = 0;  // at touchdown
  double miss = 0, east = 0, north = 0;       // from the target
};
const char *OutcomeName(RunNumbers::Outcome o);

// Checks one record of the campaign `spec` (its run, seed and drawn values
// included) and returns its numbers; CampaignError "SOURCE: field 'x': ..."
// when a field is missing, of the wrong type or out of range.
RunNumbers CheckRecord(const nlohmann::json &record, const std::string &source, const CampaignSpec &spec);

// Calls visit(json, line number, text, offset) for each line of a runs
// file, each parsed with the depth and length limits. A last line without
// its end (the file was cut short while a line was written) is refused,
// unless `torn_end` is given: then it is left out and its offset stored there.
void ForEachRecordLine(const std::string &path,
                       const std::function<void(const nlohmann::json &, long, const std::string &, int64_t)> &visit,
                       int64_t *torn_end = nullptr);

// The records of one campaign gathered from one or more runs files: their
// numbers, and where each line is, to write them out in run order.
class RecordSet {
 public:
  explicit RecordSet(const CampaignSpec &spec);
  ~RecordSet();
  RecordSet(const RecordSet &) = delete;
  RecordSet &operator=(const RecordSet &) = delete;

  // Reads a runs file (see ForEachRecordLine for torn_end). Runs outside
  // the campaign are refused; doubled runs are counted, not refused.
  void Read(const std::string &path, int64_t *torn_end = nullptr);
  // Opens `path` for appending further records (after Read of it, when it was there).
  void OpenForAppend(const std::string &path);
  // Checks a record's text, appends it as one line with one write, and
  // keeps its numbers. A record that fails its check is refused here
  // (CampaignError); a failed write throws naming the file.
  void Append(const std::string &text);

  bool Has(long run) const { return run >= 0 && run < spec_.runs && count_[static_cast<size_t>(run)] > 0; }
  // Runs of 0..N-1 seen twice or not at all (among those `wanted` says).
  std::vector<long> Doubled() const;
  std::vector<long> Missing(const std::function<bool(long)> &wanted) const;
  // The runs recorded, in order.
  std::vector<long> Recorded() const;
  // The numbers in run order, read back from the records' lines.
  std::vector<RunNumbers> Numbers() const;
  size_t size() const { return where_.size(); }
  // Writes every record to `path` in run order, each line as it was read
  // or appended (whole, under a temporary name renamed into place).
  void WriteInRunOrder(const std::string &path) const;
  // Forces what was appended to the disk.
  void Sync() const;

 private:
  struct Where {  // 24 bytes
    int64_t offset;
    int32_t run;    // below kMaxRuns
    uint32_t size;  // without the line end
    int32_t file;
  };
  void Keep(long run, int file, int64_t offset, size_t size);
  // Indices into where_ in run order (a doubled run's lines as they came).
  std::vector<size_t> RunOrder() const;
  // The line's text, without its end.
  void ReadBack(const Where &w, std::string &text) const;

  const CampaignSpec &spec_;
  std::vector<uint8_t> count_;  // per run, up to 2
  std::vector<Where> where_;
  std::vector<std::string> paths_;
  std::vector<int> fds_;
  int append_ = -1;  // index into fds_
  int64_t append_end_ = 0;
};

}  // namespace campaign
