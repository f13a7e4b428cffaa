/*
 * Checks the JSON records of a campaign's runs and indexes where each one lies on disk, so a large
 * campaign needs memory for the index and not for the text. CheckRecord holds one record against
 * the campaign's spec; RecordSet applies it to what Read finds, to what Append is given, and again
 * when Numbers reads a line back. An index entry names its file by position in fds_ and paths_, so
 * the two grow together and the descriptors stay open until the set is destroyed. OpenForAppend
 * must precede Append, and a cut last line must be gone by then, or the next record would be
 * joined to it.
 */
#include "tools/campaign/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "sim/world/world.h"
#include "tools/campaign/checked_read.h"
#include "tools/campaign/statistics.h"
#include "tools/flight/output_file.h"

namespace campaign {
namespace {

// Keep casts the run to int32_t for its index entry, which would silently change a larger number.
static_assert(kMaxRuns <= INT32_MAX, "a run number is kept in 32 bits");

// In the order of RunNumbers::Outcome: CheckRecord casts an index into this list to the enum, and
// OutcomeName indexes by it. The bound of 5 in CheckRecord is this list's length.
const char *const kOutcomeNames[] = {"landed", "hard_landing", "crashed", "timeout", "failed"};

// The ranges a flown record's numbers can take; anything past them is a
// file that was not written by a flight.
constexpr double kBig = 1e12;

// Draws the run again from the campaign's seed and the run number, then compares exactly, without
// a tolerance. A record must therefore carry enough digits for each double to read back as the
// same value.
void CheckDraws(const Fields &f, const CampaignSpec &spec, long run) {
  const Fields d = f.Object("dispersions");
  const Draw draw = DrawRun(spec.dispersions, spec.seed, static_cast<uint64_t>(run));
  size_t expected = 0;
  for (int p = 0; p < kParamCount; ++p) {
    if (!draw.dispersed[p]) continue;
    ++expected;
    const double v = d.Number(ParamName(p), -kBig, kBig);
    if (v != draw.value[p]) d.Fail(ParamName(p), "is not the value run " + std::to_string(run) + " draws");
  }
  // The loop looks up only keys this run draws, so extra ones show up just in the count: 3 drawn
  // and 4 recorded fails here.
  if (d.json().size() != expected) f.Fail("dispersions", "holds keys the campaign's set does not disperse");
}

// Validates only: nothing of the trace goes into RunNumbers. The two lists are paired by index,
// hence the equal lengths; two empty ones pass.
void CheckTrace(const Fields &f) {
  const Fields t = f.Object("trace");
  t.Number("every_s", 1e-3, kBig);
  const nlohmann::json &alt = t.Need("altitude_m"), &vel = t.Need("airspeed_mps");
  if (!alt.is_array()) t.Fail("altitude_m", "expected a list of numbers");
  if (!vel.is_array()) t.Fail("airspeed_mps", "expected a list of numbers");
  if (alt.size() != vel.size()) t.Fail("airspeed_mps", "not as long as altitude_m");
  for (const auto *list : {&alt, &vel})
    for (const nlohmann::json &v : *list)
      if (!v.is_number() || !std::isfinite(v.get<double>()))
        t.Fail(list == &alt ? "altitude_m" : "airspeed_mps", "expected finite numbers only");
}

}  // namespace

const char *OutcomeName(RunNumbers::Outcome o) { return kOutcomeNames[o]; }

RunNumbers CheckRecord(const nlohmann::json &record, const std::string &source, const CampaignSpec &spec) {
  const Fields f(record, source);
  RunNumbers n;
  // The upper bound also makes the run a valid index into count_, which Keep uses without a check
  // of its own.
  n.run = static_cast<long>(f.Integer("run", 0, spec.runs - 1));
  // Compared before the draws, so a record from another campaign is reported by its seed and not
  // as a puzzling mismatch of some value.
  const uint64_t seed = f.Unsigned("seed");
  if (seed != spec.seed)
    f.Fail("seed", std::to_string(seed) + " is not the campaign's seed " + std::to_string(spec.seed));
  CheckDraws(f, spec, n.run);
  const std::string outcome = f.String("outcome", 32);
  int o = 0;
  while (o < 5 && outcome != kOutcomeNames[o]) ++o;
  if (o == 5) f.Fail("outcome", "'" + outcome + "' is none of landed, hard_landing, crashed, timeout, failed");
  n.outcome = static_cast<RunNumbers::Outcome>(o);
  // A failed run needs only its reason. The flight numbers keep their defaults, and touchdown,
  // target and trace are not looked at.
  if (n.outcome == RunNumbers::kFailed) {
    f.String("reason", 1 << 16);
    return n;
  }
  n.decel = f.Number("peak_deceleration_g", 0, kBig);
  n.q = f.Number("peak_dynamic_pressure_pa", 0, kBig);
  n.prop_left = f.Number("propellant_left_kg", 0, kBig);
  n.touched = !f.IsNull("touchdown");
  // landed, hard_landing and crashed need a touchdown; timeout must not have one.
  if (n.touched != (n.outcome != RunNumbers::kTimeout))
    f.Fail("touchdown", n.touched ? "given for a run that timed out" : "missing for outcome " + outcome);
  double td_lat = 0, td_lon = 0;
  if (n.touched) {
    const Fields td = f.Object("touchdown");
    const double vertical = td.Number("vertical_speed_mps", -kBig, kBig);
    // Total speed at touchdown: 3 m/s vertical and 4 m/s horizontal give 5.
    n.speed = std::hypot(vertical, td.Number("horizontal_speed_mps", -kBig, kBig));
    n.tilt = td.Number("tilt_deg", 0, 180);
    td_lat = td.Number("latitude_deg", -90, 90);
    td_lon = td.Number("longitude_deg", -360, 360);
  }
  n.has_target = !f.IsNull("target");
  if (n.has_target) {
    const Fields tg = f.Object("target");
    tg.String("name", 4096);
    const double lat = tg.Number("latitude_deg", -90, 90), lon = tg.Number("longitude_deg", -360, 360);
    n.has_miss = !tg.IsNull("miss_distance_m");
    if (n.has_miss) n.miss = tg.Number("miss_distance_m", 0, kBig);
    if (n.has_miss != n.touched)
      tg.Fail("miss_distance_m", n.touched ? "missing for a run that touched down" : "given without a touchdown");
    if (n.touched) {
      // Computed from the two positions, not read from the record, and left at the defaults when
      // there was no touchdown.
      const Point2 p = EastNorthOf(td_lat, td_lon, lat, lon, sim::PlanetConstants::kRadius);
      n.east = p.east;
      n.north = p.north;
    }
  }
  CheckTrace(f);
  return n;
}

// Visits each line that ends in a newline, passing its parsed JSON, its number from 1, its text
// without the newline and the byte offset where it starts. An exception from visit ends the
// reading.
void ForEachRecordLine(const std::string &path,
                       const std::function<void(const nlohmann::json &, long, const std::string &, int64_t)> &visit,
                       int64_t *torn_end) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw CampaignError(path + ": cannot open the runs file: " + std::strerror(errno));
  // Parsing and visit can both throw; the descriptor is closed on those ways out too.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throw CampaignError(path + ": is a directory, not a runs file");
  std::string line;
  long number = 1;
  int64_t offset = 0, line_start = 0;
  char buf[65536];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CampaignError(path + ": cannot read: " + std::strerror(errno));
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      // Counted before the newline test, so at a newline it is already the start of the next line:
      // after "ab\n" at the top of the file, line_start becomes 3.
      ++offset;
      if (buf[i] != '\n') {
        // Tested before the byte is added, so a file without newlines cannot grow the buffer past
        // the limit.
        if (line.size() >= kMaxRecordLine)
          throw CampaignError(path + ":" + std::to_string(number) + ": a line longer than " +
                              std::to_string(kMaxRecordLine >> 20) + " MB");
        line += buf[i];
        continue;
      }
      const std::string source = path + ":" + std::to_string(number);
      if (line.empty()) throw CampaignError(source + ": an empty line");
      visit(ParseJson(line, source), number, line, line_start);
      line.clear();
      line_start = offset;
      ++number;
    }
  }
  // Bytes after the last newline are a record cut short. With "aaaa\nbb" the caller gets 5, the
  // length to keep. When nothing is torn, *torn_end is not touched, so the caller must set it
  // beforehand.
  if (!line.empty()) {
    if (torn_end == nullptr)
      throw CampaignError(path + ":" + std::to_string(number) +
                          ": the last line is cut short (the campaign was stopped while writing it)");
    *torn_end = line_start;
  }
}

// ---------------------------------------------------------------- the set

RecordSet::RecordSet(const CampaignSpec &spec) : spec_(spec), count_(static_cast<size_t>(spec.runs), 0) {}

RecordSet::~RecordSet() {
  for (int fd : fds_) close(fd);
}

// The count stops at 2, enough to tell missing, single and doubled apart without overflowing its
// byte. A doubled run still gets an index entry for each record.
void RecordSet::Keep(long run, int file, int64_t offset, size_t size) {
  uint8_t &c = count_[static_cast<size_t>(run)];
  if (c < 2) ++c;
  where_.push_back({offset, static_cast<int32_t>(run), static_cast<uint32_t>(size), file});
}

// Sorts positions and leaves where_ as it was filled: runs 2, 0, 1 give 1, 2, 0. Being stable, it
// keeps the records of a doubled run in the order they were added.
std::vector<size_t> RecordSet::RunOrder() const {
  std::vector<size_t> order(where_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return where_[a].run < where_[b].run; });
  return order;
}

// pread may return less than asked, hence the loop; zero bytes means the file has become shorter
// since it was indexed.
void RecordSet::ReadBack(const Where &w, std::string &text) const {
  text.resize(w.size);
  size_t done = 0;
  while (done < w.size) {
    const ssize_t n =
        pread(fds_[static_cast<size_t>(w.file)], &text[done], w.size - done, w.offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw CampaignError(paths_[static_cast<size_t>(w.file)] + ": cannot read back run " + std::to_string(w.run) +
                          (n < 0 ? std::string(": ") + std::strerror(errno) : ": cut short"));
    done += static_cast<size_t>(n);
  }
}

void RecordSet::Read(const std::string &path, int64_t *torn_end) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw CampaignError(path + ": cannot open the runs file: " + std::strerror(errno));
  // Handed to fds_ before any line is read, so the destructor closes it even if a bad record
  // throws below.
  fds_.push_back(fd);
  paths_.push_back(path);
  const int file = static_cast<int>(fds_.size()) - 1;
  ForEachRecordLine(
      path,
      [&](const nlohmann::json &j, long number, const std::string &text, int64_t offset) {
        Keep(CheckRecord(j, path + ":" + std::to_string(number), spec_).run, file, offset, text.size());
      },
      torn_end);
}

void RecordSet::OpenForAppend(const std::string &path) {
  // Opened for reading as well, because ReadBack fetches appended records through this same
  // descriptor.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw CampaignError(path + ": cannot open for writing: " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Not yet in fds_, so the destructor would not close it.
    close(fd);
    throw CampaignError(path + ": not a regular file");
  }
  fds_.push_back(fd);
  paths_.push_back(path);
  append_ = static_cast<int>(fds_.size()) - 1;
  append_end_ = st.st_size;
}

void RecordSet::Append(const std::string &text) {
  if (append_ < 0) throw CampaignError("runs file: not open for appending");
  const std::string &path = paths_[static_cast<size_t>(append_)];
  // Checked before the write, so a record that a later Read would refuse does not get into the
  // file.
  const RunNumbers n = CheckRecord(ParseJson(text, path + " (a new record)"), path + " (a new record)", spec_);
  // JSON may hold newlines between its tokens and still parse, but here a newline ends the record.
  if (text.find('\n') != std::string::npos || text.size() > kMaxRecordLine)
    throw CampaignError(path + ": a record of run " + std::to_string(n.run) + " is not one line");
  const std::string line = text + "\n";
  // One write, so a kill leaves the line whole or cut short, never two
  // lines run together; a short write (a full disk) fails the campaign
  // with every earlier line kept.
  const ssize_t w = write(fds_[static_cast<size_t>(append_)], line.data(), line.size());
  if (w != static_cast<ssize_t>(line.size())) {
    // A short write sets no errno, so it is reported as a full disk.
    const int e = w < 0 ? errno : ENOSPC;
    if (w > 0 && ftruncate(fds_[static_cast<size_t>(append_)], append_end_) != 0) {
      // What stays is a cut line, which a resume drops.
    }
    throw CampaignError(path + ": cannot write run " + std::to_string(n.run) + "'s record: " + std::strerror(e) +
                        " (the runs written so far are kept: --resume the campaign when fixed)");
  }
  // Indexed only once the whole line is written. The size leaves out the newline but the end
  // counts it: a 100-byte record at offset 0 puts the next at 101.
  Keep(n.run, append_, append_end_, text.size());
  append_end_ += static_cast<int64_t>(line.size());
}

std::vector<long> RecordSet::Doubled() const {
  std::vector<long> out;
  for (size_t i = 0; i < count_.size(); ++i)
    if (count_[i] > 1) out.push_back(static_cast<long>(i));
  return out;
}

// A failed run has a record too, so it is not listed here. wanted is asked only about runs without
// one.
std::vector<long> RecordSet::Missing(const std::function<bool(long)> &wanted) const {
  std::vector<long> out;
  for (size_t i = 0; i < count_.size(); ++i)
    if (count_[i] == 0 && wanted(static_cast<long>(i))) out.push_back(static_cast<long>(i));
  return out;
}

std::vector<long> RecordSet::Recorded() const {
  std::vector<long> out;
  for (size_t i = 0; i < count_.size(); ++i)
    if (count_[i] > 0) out.push_back(static_cast<long>(i));
  return out;
}

// One entry per record, so a doubled run appears more than once. Only one record's text is held at
// a time.
std::vector<RunNumbers> RecordSet::Numbers() const {
  std::vector<RunNumbers> out;
  out.reserve(where_.size());
  std::string text;
  for (size_t i : RunOrder()) {
    const Where &w = where_[i];
    ReadBack(w, text);
    const std::string source = paths_[static_cast<size_t>(w.file)] + " (run " + std::to_string(w.run) + ")";
    out.push_back(CheckRecord(ParseJson(text, source), source, spec_));
    if (out.back().run != w.run) throw CampaignError(source + ": changed since it was read");
  }
  return out;
}

// Copies the stored bytes without parsing them again. Commit comes last, so an error in reading
// back leaves before it.
void RecordSet::WriteInRunOrder(const std::string &path) const {
  try {
    flight::OutputFile out(path);
    std::string text;
    for (size_t i : RunOrder()) {
      ReadBack(where_[i], text);
      out.Write(text);
      out.Write("\n", 1);
    }
    out.Commit();
  } catch (const flight::FlightError &e) {
    throw CampaignError(e.what());
  }
}

// Until this, an appended line may be only in the system's cache, which outlives a killed process
// but not a power cut.
void RecordSet::Sync() const {
  if (append_ >= 0) fdatasync(fds_[static_cast<size_t>(append_)]);
}

}  // namespace campaign
