/*
 * Keeps three hash maps over the same vessel records, which it points to but does not own, with a
 * one-entry memo in front of the handle map. A vessel's name must not change between Add and
 * Remove, as both build their keys from it.
 */
#include "sim/world/vessel_index.h"

#include <algorithm>

#include "sim/text.h"
#include "sim/world/records.h"

namespace sim {

std::string VesselIndex::UniqueName(const std::string &name) {
  if (ByName(name) == nullptr) return name;
  // An existing counter is kept. With "A" and "A_2" taken and no counter yet, n goes from 2 to 3,
  // "A_3" is returned and 4 is stored.
  unsigned long &n = next_suffix_.emplace(name, 2).first->second;
  std::string unique = name + "_" + std::to_string(n);
  while (ByName(unique) != nullptr) unique = name + "_" + std::to_string(++n);
  ++n;
  return unique;
}

void VesselIndex::Add(Vessel *v) {
  by_handle_.emplace(static_cast<const void *>(v), v);
  by_name_.emplace(v->name, v);
  by_folded_name_[Lower(v->name)].push_back(v);
}

void VesselIndex::Remove(Vessel *v) {
  by_handle_.erase(static_cast<const void *>(v));
  ++removed_;
  // A memo left behind would still hand out the removed record.
  last_handle_ = nullptr;
  last_vessel_ = nullptr;
  by_name_.erase(v->name);
  auto folded = by_folded_name_.find(Lower(v->name));
  if (folded != by_folded_name_.end()) {
    auto &list = folded->second;
    list.erase(std::remove(list.begin(), list.end(), v), list.end());
    if (list.empty()) by_folded_name_.erase(folded);
  }
}

// The suffix counters and the removal count carry on.
void VesselIndex::Clear() {
  by_handle_.clear();
  by_name_.clear();
  by_folded_name_.clear();
  last_handle_ = nullptr;
  last_vessel_ = nullptr;
}

Vessel *VesselIndex::ByHandle(const void *h) const {
  if (h == nullptr) return nullptr;
  if (h == last_handle_) return last_vessel_;
  // The handle is hashed as an address and never dereferenced, so a deleted vessel's handle can be
  // looked up.
  auto it = by_handle_.find(h);
  if (it == by_handle_.end()) return nullptr;
  last_handle_ = h;
  last_vessel_ = it->second;
  return it->second;
}

Vessel *VesselIndex::ByName(const std::string &name) const {
  auto it = by_name_.find(name);
  return it != by_name_.end() ? it->second : nullptr;
}

Vessel *VesselIndex::ByNameNoCase(const std::string &name) const {
  auto it = by_folded_name_.find(Lower(name));
  return it != by_folded_name_.end() && !it->second.empty() ? it->second.front() : nullptr;
}

}  // namespace sim
