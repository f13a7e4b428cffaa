// A world's meshes and textures: what has been loaded from the data folder
// by name, the copies handed to modules, and every handle given out, for
// the checks of handles that come back from a module.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/files/file_stamp.h"
#include "sim/world/records.h"

namespace sim {

class World;
class MeshParses;

class TextureStore {
 public:
  explicit TextureStore(World &world) : world_(world) {}
  TextureStore(const TextureStore &) = delete;
  TextureStore &operator=(const TextureStore &) = delete;

  // Loads a texture by its name from the texture folder; null (with a
  // warning) when missing or unreadable.
  Texture *Load(const std::string &name, bool dynamic);
  // The one texture of a registered name (exhaust and particle textures).
  Texture *Register(const std::string &name);
  // A surface of its own with t's size and name and no blits.
  Texture *CopyOf(const Texture &t);
  bool Owns(const void *t) const { return t != nullptr && handles_.count(t) != 0; }

 private:
  Texture *Keep(std::unique_ptr<Texture> t);
  World &world_;
  std::vector<std::unique_ptr<Texture>> textures_;
  std::unordered_set<const void *> handles_;
  std::unordered_map<std::string, Texture *> registered_;  // by name: one handle per name
  // Image sizes read before, by path, with the file's stamp then: every
  // vessel of a class would otherwise read its images anew.
  struct CachedImage {
    FileStamp stamp;
    int width = 0, height = 0;
  };
  std::unordered_map<std::string, CachedImage> image_files_;
};

class MeshStore {
 public:
  // parses: borrowed, may be null (WorldOptions::parsed_meshes).
  MeshStore(World &world, TextureStore &textures, MeshParses *parses)
      : world_(world), textures_(textures), parses_(parses) {}
  MeshStore(const MeshStore &) = delete;
  MeshStore &operator=(const MeshStore &) = delete;

  // Loads (once per world) a mesh by its name from the mesh folder; null
  // (with a warning) when missing or unreadable.
  MeshTemplate *Load(const std::string &name);
  // A template of the caller's own (oapiLoadMesh): the shared geometry,
  // with materials and textures of its own, so what one vessel writes into
  // them does not show on another; null when missing.
  MeshTemplate *LoadCopy(const std::string &name);
  // Reads a mesh by a name CheckDataName has passed, as Load does but
  // without keeping it; null with the reason ("file:line: ...") in *error.
  std::unique_ptr<MeshTemplate> Read(const std::string &clean_name, std::string *error);
  bool Owns(const void *m) const { return m != nullptr && handles_.count(m) != 0; }

 private:
  // A mesh file's parse (the borrowed parses' when they hold it) with this
  // world's textures attached.
  std::unique_ptr<MeshTemplate> Parse(const std::string &clean_name, std::string *error);
  World &world_;
  TextureStore &textures_;
  MeshParses *parses_;
  std::map<std::string, std::unique_ptr<MeshTemplate>> loaded_;  // by checked name
  std::vector<std::unique_ptr<MeshTemplate>> copies_;
  std::unordered_set<const void *> handles_;
};

}  // namespace sim
