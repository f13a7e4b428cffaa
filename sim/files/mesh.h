// Parsed mesh files kept across worlds, for whoever makes many worlds over
// one data folder whose meshes do not change while it runs (a fuzz driver,
// a benchmark): with one of these in WorldOptions::parsed_meshes, each mesh
// file is parsed once for all of them. The owner answers for the files
// staying as they were; nothing here looks at them again. A world made
// without one (the tool's) reads its mesh files itself, once per world.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/world/records.h"

namespace sim {

// What a mesh file and its material libraries give, before a world's
// textures are attached: the template without textures and the texture
// names in host index order.
struct ParsedMesh {
  MeshTemplate mesh;
  std::vector<std::string> texture_names;
};

class MeshParses {
 public:
  // The parse kept for a mesh file's path, or null.
  std::shared_ptr<const ParsedMesh> Find(const std::string &path) const;
  void Keep(const std::string &path, std::shared_ptr<const ParsedMesh> parsed);
  size_t size() const { return kept_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<const ParsedMesh>> kept_;
};

}  // namespace sim
