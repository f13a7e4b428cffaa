// A world on a scratch data folder for the host's mesh, texture and
// animation tests: small fixture files are written into it, while links to
// the build's modules and the shipped ostrel1 meshes and textures keep the
// capsule loadable in the same world.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/vessel.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace mesh_fixture {

namespace fs = std::filesystem;

class ScratchWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel1_meshtest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const fs::path real = testing_support::DataDir();
    fs::create_directories(root_ / "Meshes");
    fs::create_directories(root_ / "Textures");
    fs::create_directories(root_ / "Config" / "Vessels");
    fs::create_directories(root_ / "Scenarios");
    fs::create_directory_symlink(fs::canonical(real / "Modules"), root_ / "Modules");
    fs::create_directory_symlink(fs::canonical(real / "Meshes" / "ostrel1"), root_ / "Meshes" / "ostrel1");
    fs::create_directory_symlink(fs::canonical(real / "Textures" / "ostrel1"),
                                 root_ / "Textures" / "ostrel1");
    for (const char *f : {"Exhaust2.dds", "Contrail3.dds"})
      fs::create_symlink(fs::canonical(real / "Textures" / f), root_ / "Textures" / f);
    // A class without a module: a plain host vessel with nothing of its own.
    Write("Config/Vessels/bare.cfg", "Size = 1\nEmptyMass = 100\n");
    sim::WorldOptions options;
    options.data_dir = root_.string();
    options.physics = false;
    world = std::make_unique<sim::World>(options);
  }

  void TearDown() override {
    world.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);  // removes the links, not what they point to
  }

  void Write(const std::string &rel, const std::string &text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }

  // A DDS header of the given size (and nothing else: the host reads no pixels).
  void WriteDds(const std::string &rel, uint32_t width, uint32_t height) {
    std::string h(128, '\0');
    h.replace(0, 4, "DDS ");
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(4, 124);
    put(8, 0x81007);
    put(12, height);
    put(16, width);
    Write(rel, h);
  }

  sim::Vessel *Bare(const std::string &name) {
    VESSELSTATUS vs = testing_support::FlyingStatus(*world);
    return world->CreateVessel(name, "bare", vs);
  }

  bool HasMessage(const std::string &part) const {
    for (const sim::HostMessage &m : world->messages())
      if (m.text.find(part) != std::string::npos) return true;
    return false;
  }
  std::string Messages() const {
    std::string all;
    for (const sim::HostMessage &m : world->messages()) all += m.text + "\n";
    return all;
  }

  fs::path root_;
  std::unique_ptr<sim::World> world;
};

}  // namespace mesh_fixture
