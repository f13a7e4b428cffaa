// A campaign's folder as one campaign at a time owns it: locked before the
// first run flies (a second campaign into it is refused at once), checked
// writable and roomy enough, its own outputs cleared on request, and what a
// killed campaign left half-done (a plot folder being drawn) cleaned away.
// Nothing here deletes through a symbolic link.
#pragma once

#include <string>

namespace campaign {

// What a campaign folder holds: the inputs (written before the first run),
// the journal of runs (appended as each run ends), the statistics (written
// at the end) and the plots.
constexpr const char *kInputsFile = "inputs.json";
constexpr const char *kRunsFile = "runs.jsonl";
constexpr const char *kCampaignFile = "campaign.json";
constexpr const char *kLockFile = ".lock";

class CampaignFolder {
 public:
  enum Mode {
    kNew,     // refused when the folder holds a campaign's outputs
    kForce,   // those outputs (plots included) are removed first
    kResume,  // the outputs stay: the campaign goes on
    kMerge,   // the outputs are replaced at the end
  };
  // Makes the folder when missing (its parent must exist), takes its lock,
  // and checks what the mode asks; `what` names it in messages ("--out").
  // bytes_needed: room the outputs will take, roughly (0: unchecked).
  CampaignFolder(const std::string &dir, Mode mode, const std::string &what, double bytes_needed = 0);
  ~CampaignFolder();
  CampaignFolder(const CampaignFolder &) = delete;
  CampaignFolder &operator=(const CampaignFolder &) = delete;

  const std::string &dir() const { return dir_; }
  std::string Path(const char *name) const { return dir_ + "/" + name; }

 private:
  // What the mode asks of the locked folder.
  void Check(Mode mode, const std::string &what, double bytes_needed);

  std::string dir_;
  int lock_fd_ = -1;
};

// True when the folder holds a campaign's inputs, journal or statistics.
bool HoldsCampaign(const std::string &dir);

// Removes a plot folder this tool drew: only the files it puts there, and
// a symbolic link in its place as the link alone.
void RemovePlotFolder(const std::string &path);

}  // namespace campaign
