// Host warnings: every file the host fails to read, and every vessel it
// refuses to create, leaves a warning for whoever drives it — a flight that
// loses its trunk or a mesh must not look like a clean one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "module/ostrel1_capsule.h"
#include "sim/world/world.h"
#include "tests/support/data_dir.h"
#include "tests/support/fixture.h"

namespace {

namespace fs = std::filesystem;

// A copy of the build's data folder that a case may break; the module
// libraries are linked, not copied.
class BrokenData : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel1_warnings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    testing_support::CopyDataFolder(testing_support::DataDir(), root);
  }
  void TearDown() override {
    world.reset();
    fs::remove_all(root);
  }
  void Write(const std::string &rel, const std::string &text) {
    std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << text;
  }
  // Creates the capsule in a fresh world over the folder and casts off the
  // trunk, the two moments the host reads the files broken here.
  void Fly() {
    sim::WorldOptions o;
    o.data_dir = root.string();
    o.physics = false;
    world = std::make_unique<sim::World>(o);
    sim::Vessel *v = world->CreateVessel("Ostrel", "ostrel1_capsule", testing_support::FlyingStatus(*world));
    ASSERT_NE(v, nullptr);
    testing_support::Capsule(v)->JettisonTrunk();
  }
  std::string Warnings() const {
    std::string all;
    for (const sim::HostMessage &m : world->messages())
      if (m.level == sim::HostMessage::kWarning) all += m.text + "\n";
    return all;
  }
  fs::path root;
  std::unique_ptr<sim::World> world;
};

TEST_F(BrokenData, TheIntactFolderFliesWithoutWarnings) {
  Fly();
  EXPECT_EQ(world->WarningCount(), 0u) << Warnings();
  EXPECT_NE(world->FindVessel("Ostrel_Trunk"), nullptr);
}

TEST_F(BrokenData, EachBrokenFileLeavesAWarningNamingIt) {
  const std::string trunk_cfg = "Config/Vessels/ostrel1/ostrel1_trunk.cfg";
  const std::string mesh = "Meshes/ostrel1/ostrel1_capsule.obj";
  const std::string mtl = "Meshes/ostrel1/ostrel1_capsule.mtl";
  const std::string tex = "Textures/ostrel1/ostrel1_capsule.dds";
  static const char kGarbage[] = "\x7f" "ELF\x02\x01\x01\0\0\0\x89PNG\r\n\x1a\n\xff\xfe junk";
  const std::string garbage(kGarbage, sizeof kGarbage - 1);
  struct Case {
    const char *what;
    std::string file;
    bool remove;
    std::string text;
    const char *named;  // what the warning must name
  };
  const Case cases[] = {
      {"trunk class with NaN mass", trunk_cfg, false, "Module = ostrel1/ostrel1_trunk\nEmptyMass = nan\n",
       "ostrel1_trunk.cfg:2"},
      {"trunk class with negative mass", trunk_cfg, false,
       "Module = ostrel1/ostrel1_trunk\nEmptyMass = -1000\n", "ostrel1_trunk.cfg:2"},
      {"trunk module missing", "Modules/ostrel1/ostrel1_trunk.so", true, "", "ostrel1/ostrel1_trunk"},
      {"capsule mesh missing", mesh, true, "", "ostrel1_capsule.obj"},
      {"capsule mesh empty", mesh, false, "", "ostrel1_capsule.obj"},
      {"capsule mesh garbage", mesh, false, garbage, "ostrel1_capsule.obj"},
      {"material library missing", mtl, true, "", "ostrel1_capsule.mtl"},
      {"material library empty", mtl, false, "", "ostrel1_capsule"},
      {"material library garbage", mtl, false, garbage, "ostrel1_capsule"},
      {"texture missing", tex, true, "", "ostrel1_capsule.dds"},
      {"texture empty", tex, false, "", "ostrel1_capsule.dds"},
      {"texture garbage", tex, false, garbage, "ostrel1_capsule.dds"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.remove)
      fs::remove(root / c.file);
    else
      Write(c.file, c.text);
    Fly();
    EXPECT_GT(world->WarningCount(), 0u);
    EXPECT_NE(Warnings().find(c.named), std::string::npos) << Warnings();
  }
}

// What the host did on its own is information; what it refused is a
// warning, and each carries the simulation time it was given at.
TEST(HostMessages, RenamingInformsARefusedStepWarns) {
  auto world = testing_support::MakeWorld();
  world->set_sim_time(12.5);
  world->CreateVessel("Box", "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*world));
  world->CreateVessel("Box", "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*world));
  world->set_sim_time(40.0);
  world->StepBy(-1.0);
  ASSERT_EQ(world->messages().size(), 2u);
  EXPECT_EQ(world->messages()[0].level, sim::HostMessage::kInfo);
  EXPECT_EQ(world->messages()[0].sim_time, 12.5);
  EXPECT_NE(world->messages()[0].text.find("Box_2"), std::string::npos);
  EXPECT_EQ(world->messages()[1].level, sim::HostMessage::kWarning);
  EXPECT_EQ(world->messages()[1].sim_time, 40.0);
  EXPECT_EQ(world->WarningCount(), 1u);
}

}  // namespace
