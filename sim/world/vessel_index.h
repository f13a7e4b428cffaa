// The world's lookups of its vessels: by handle, by name and by name without
// regard to case, and the unique names new vessels get. Every module call
// on a vessel finds its record by handle, and modules look vessels up by
// name each step, so these are hash lookups: a world of thousands of
// vessels steps in time linear in their count.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

struct Vessel;

class VesselIndex {
 public:
  // A name not in use as it is; a name in use gets a suffix "_2", "_3", ...
  // counted per base name, so that the thousandth vessel of one name costs
  // no more than the second. A suffix already taken (a vessel named so on
  // purpose) is passed over.
  std::string UniqueName(const std::string &name);

  // Adds a record under its handle (its address) and its name.
  void Add(Vessel *v);
  // The one place a record leaves the lookups: its handle, its names, and
  // the memo of the last handle found all forget it.
  void Remove(Vessel *v);
  void Clear();

  Vessel *ByHandle(const void *h) const;  // null when h names no record of this index
  Vessel *ByName(const std::string &name) const;
  // The first vessel, in order of adding, whose name equals name without
  // regard to the case of ASCII letters.
  Vessel *ByNameNoCase(const std::string &name) const;

  // Marks a live record as the last one found: a module's calls in one
  // callback nearly all name its own vessel.
  void Remember(Vessel *v) const {
    last_handle_ = v;
    last_vessel_ = v;
  }
  // Records removed so far. A callback round that sees it unchanged since
  // its snapshot knows every vessel in the snapshot is still alive, without
  // a hash lookup per vessel (with thousands of vessels those lookups miss
  // the cache and were a fifteenth of a step).
  unsigned long removed() const { return removed_; }

 private:
  std::unordered_map<const void *, Vessel *> by_handle_;
  std::unordered_map<std::string, Vessel *> by_name_;
  // Lower-case name -> the vessels of that spelling, in order of adding.
  std::unordered_map<std::string, std::vector<Vessel *>> by_folded_name_;
  // Per base name, the suffix the next vessel of that name tries first.
  std::unordered_map<std::string, unsigned long> next_suffix_;
  // The last handle found (the hash lookup was a twentieth of a mission's
  // time without it).
  mutable const void *last_handle_ = nullptr;
  mutable Vessel *last_vessel_ = nullptr;
  unsigned long removed_ = 0;
};

}  // namespace sim
