// The host's readers of data files with arbitrary contents: a vessel class
// definition, a mesh (OBJ) with its material library (MTL), and a DDS image
// header, all in a scratch data folder beside the build's modules.
//
// Input: a selector byte, then the class file, the mesh, the material
// library and the image as four texts, each with a two-byte length first
// (the last takes the rest). The mesh names the library "fz.mtl", and the
// library may name the image "fz.dds".
//
// What must hold besides not crashing:
// - a refused class file gives a HostError naming "fz.cfg" and its line;
//   an accepted one has a size and an empty mass that are positive numbers,
//   finite moments, cross sections and drag, and attachment points whose
//   direction and rotation are finite and not zero; a plain vessel of the
//   class flies a step with every host value finite;
// - a refused mesh says why, naming a file; an accepted one has at least
//   one group, faces of three or more vertices of their own group, materials
//   and textures that exist (a missing image is an empty slot);
// - an image either loads with a size of 1..16384 each way or is refused
//   with a host warning.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/driver.h"

namespace {

using namespace hardening;
namespace fs = std::filesystem;

bool Finite(const VECTOR3 &a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The scratch data folder: the build's modules linked in, the rest written
// by each input. Made once per process and removed at its end.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = ScratchRoot() + "/ostrel1_fuzz_data_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
    root_ = tmpl;
    fs::create_directories(root_ / "Config" / "Vessels");
    fs::create_directories(root_ / "Meshes");
    fs::create_directories(root_ / "Textures");
    fs::create_directory_symlink(fs::canonical(fs::path(FuzzDataDir()) / "Modules"), root_ / "Modules");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string dir() const { return root_.string(); }
  void Write(const std::string &rel, const std::string &text) const {
    std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  fs::path root_;
};

Scratch &TheScratch() {
  static Scratch s;
  return s;
}

sim::World &TheWorld() {
  static std::unique_ptr<sim::World> world;
  static int uses = 0;
  // The textures an input loads stay with the World; a new one now and
  // then bounds them.
  if (!world || ++uses > 1024) {
    world.reset();
    PinModules();
    sim::WorldOptions o;
    o.data_dir = TheScratch().dir();
    o.physics = true;
    world = std::make_unique<sim::World>(o);
    uses = 1;
  }
  ResetWorld(*world);
  return *world;
}

void CheckClass(sim::World &world) {
  sim::ClassDef def;
  try {
    def = world.ResolveClass("fz");
  } catch (const sim::HostError &e) {
    const std::string m = e.what();
    FUZZ_REQUIRE(m.find("fz.cfg:") != std::string::npos || m.find("unknown vessel class 'fz'") != std::string::npos,
            "refused class file", "the message names no file and line: " + m);
    return;
  }
  const char *where = "accepted class file";
  FUZZ_REQUIRE(std::isfinite(def.size) && def.size > 0, where, "size " + std::to_string(def.size));
  FUZZ_REQUIRE(std::isfinite(def.empty_mass) && def.empty_mass > 0, where, "empty mass " + std::to_string(def.empty_mass));
  FUZZ_REQUIRE(Finite(def.pmi) && Finite(def.cross_sections) && std::isfinite(def.cw), where, "a value not finite");
  for (const auto &a : def.attachments)
    FUZZ_REQUIRE(Finite(a.pos) && Finite(a.dir) && Finite(a.rot) && length(a.dir) > 0 && length(a.rot) > 0, where,
            "attachment point '" + a.id + "' with a zero or non-finite axis");
  if (!def.module.empty()) return;  // a module of the build: the other targets fly those
  sim::Vessel *v = nullptr;
  VESSELSTATUS vs{};
  vs.rbody = &world.planet();
  vs.rpos = {world.planet().radius + 100000.0, 0, 0};
  vs.rvel = {0, 0, 3500};
  try {
    v = world.CreateVessel("Fz", "fz", vs);
  } catch (const sim::HostError &e) {
    Fail("creating", std::string("an accepted class made no vessel: ") + e.what());
  }
  world.StepBy(0.1);
  RequireHostState(world, "after a step of the class's vessel");
  world.DeleteVessel(v);
}

void CheckMesh(sim::World &world) {
  std::string error;
  std::unique_ptr<sim::MeshTemplate> m = world.meshes().Read("fz", &error);
  if (!m) {
    FUZZ_REQUIRE(error.find("fz.obj") != std::string::npos || error.find("fz.mtl") != std::string::npos, "refused mesh",
            "the reason names neither file: " + error);
    return;
  }
  const char *where = "accepted mesh";
  FUZZ_REQUIRE(!m->groups.empty(), where, "no groups");
  FUZZ_REQUIRE(m->materials.size() == m->material_names.size(), where, "material names out of step");
  for (const sim::MeshGroup &g : m->groups) {
    FUZZ_REQUIRE(g.material >= -1 && g.material < static_cast<int>(m->materials.size()), where,
            "group '" + g.name + "' names material " + std::to_string(g.material));
    FUZZ_REQUIRE(g.texture >= 0 && g.texture <= static_cast<int>(m->textures.size()), where,
            "group '" + g.name + "' names texture " + std::to_string(g.texture));
    for (size_t f = 0; f < g.faces.size(); ++f) {
      FUZZ_REQUIRE(g.faces[f].size() >= 3, where, "a face of fewer than three vertices");
      for (int i : g.faces[f])
        FUZZ_REQUIRE(i >= 0 && static_cast<size_t>(i) < g.vertices.size(), where, "a face vertex outside its group");
    }
    for (const VECTOR3 &p : g.vertices) FUZZ_REQUIRE(Finite(p), where, "a vertex not finite");
  }
  for (const sim::Texture *t : m->textures)
    if (t != nullptr)
      FUZZ_REQUIRE(t->width >= 1 && t->width <= 16384 && t->height >= 1 && t->height <= 16384, where,
              "an image of " + std::to_string(t->width) + " x " + std::to_string(t->height));
}

void CheckImage(sim::World &world) {
  const size_t before = world.WarningCount();
  const sim::Texture *t = world.textures().Load("fz.dds", false);
  if (t == nullptr) {
    FUZZ_REQUIRE(world.WarningCount() > before, "refused image", "no warning");
    return;
  }
  FUZZ_REQUIRE(t->width >= 1 && t->width <= 16384 && t->height >= 1 && t->height <= 16384, "accepted image",
          std::to_string(t->width) + " x " + std::to_string(t->height));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const uint8_t which = in.U8();
  const std::string cfg = in.Text(4096 + 64), obj = in.Text(16384), mtl = in.Text(4096 + 64), dds = in.Rest();
  const Scratch &s = TheScratch();
  sim::World &world = TheWorld();
  if ((which & 1) != 0) {
    s.Write("Config/Vessels/fz.cfg", cfg);
    CheckClass(world);
  }
  if ((which & 6) != 0) {
    s.Write("Meshes/fz.obj", obj);
    s.Write("Meshes/fz.mtl", mtl);
    s.Write("Textures/fz.dds", dds);
    if ((which & 2) != 0) CheckMesh(world);
    if ((which & 4) != 0) CheckImage(world);
  }
  return 0;
}
