// Reading files a campaign did not write itself in this process: campaign
// folders are shared, downloaded and copied between machines, so everything
// in them is outside input. Every read is capped in size (a device such as
// /dev/zero never ends), JSON is refused past a nesting depth before it is
// parsed (the library's serializer recurses), and the typed accessors
// name the file, the line and the field in every error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/campaign/dispersions.h"

namespace campaign {

// Caps on what the tool reads.
constexpr size_t kMaxSmallFile = 4u << 20;   // a dispersion set, a crew script
constexpr size_t kMaxFolderFile = 64u << 20;  // campaign.json, plan.json, the inputs
constexpr size_t kMaxRecordLine = 4u << 20;  // one line of runs.jsonl
constexpr int kMaxJsonDepth = 64;

// The whole file, at most `cap` bytes; CampaignError "PATH: ..." when it is
// missing, a folder, unreadable or larger. `what` names the file's role in
// the messages ("the dispersion file").
std::string ReadCapped(const std::string &path, size_t cap, const std::string &what);

// Parses JSON text after checking its nesting depth; `source` ("FILE" or
// "FILE:LINE") starts every message.
nlohmann::json ParseJson(const std::string &text, const std::string &source, int max_depth = kMaxJsonDepth);

// ReadCapped and ParseJson in one.
nlohmann::json ReadJson(const std::string &path, size_t cap, const std::string &what);

// Typed access to one field of a JSON object, each error one line:
// "SOURCE: field 'NAME': expected ...". Numbers must be finite and within
// [low, high]; integers must be whole.
class Fields {
 public:
  Fields(const nlohmann::json &object, std::string source, std::string prefix = "");
  const nlohmann::json &Need(const char *name) const;
  bool Has(const char *name) const;
  bool IsNull(const char *name) const { return Need(name).is_null(); }
  double Number(const char *name, double low, double high) const;
  int64_t Integer(const char *name, int64_t low, int64_t high) const;
  uint64_t Unsigned(const char *name) const;
  std::string String(const char *name, size_t max_size = 4096) const;
  // A string, or "" for null.
  std::string StringOrNull(const char *name, size_t max_size = 4096) const;
  std::vector<std::string> Strings(const char *name, size_t max_items, size_t max_size = 4096) const;
  // A nested object's fields ("touchdown" -> messages name 'touchdown.tilt_deg').
  Fields Object(const char *name) const;
  // Refuses every field not in the list.
  void Only(std::initializer_list<const char *> names) const;
  [[noreturn]] void Fail(const std::string &name, const std::string &why) const;
  const nlohmann::json &json() const { return j_; }
  const std::string &source() const { return source_; }

 private:
  const nlohmann::json &j_;
  std::string source_, prefix_;
};

}  // namespace campaign
