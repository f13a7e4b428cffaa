// Vessel classes: name checks, class definition files, plain host vessels.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/api.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FlyingStatus;
using testing_support::MakeWorld;

// A data folder of its own with the class files a test writes, and the
// build's modules linked in.
class ScratchClasses : public ::testing::Test {
 protected:
  // The world is built last because it is pointed at this folder. The modules and meshes are the
  // build's own, reached through links, while Config/Vessels holds only what the running test
  // writes.
  void SetUp() override {
    // mkdtemp writes the generated name over the six X's in place, so this has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/ostrel1_classes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root / "Config" / "Vessels" / "sub");
    // canonical gives an absolute path. A relative link target would be looked up from the folder
    // holding the link, not from the working directory.
    fs::create_directory_symlink(fs::canonical(fs::path(testing_support::DataDir()) / "Modules"),
                                 root / "Modules");
    fs::create_directory_symlink(fs::canonical(fs::path(testing_support::DataDir()) / "Meshes"),
                                 root / "Meshes");
    sim::WorldOptions o;
    o.data_dir = root.string();
    o.physics = false;
    world = std::make_unique<sim::World>(o);
  }
  void TearDown() override {
    // The world goes first, while its data folder still exists. remove_all then deletes the two
    // links themselves and does not follow them, so the build's modules and meshes stay.
    world.reset();
    fs::remove_all(root);
  }
  // The class name may carry a folder, but only one that exists: a file stream creates no
  // directories, which is why SetUp makes "sub". The stream is a temporary that closes at the end
  // of the statement, so the text can be read by the next one. An earlier file of the same name is
  // replaced.
  void Write(const std::string &cls, const std::string &text) {
    std::ofstream(root / "Config" / "Vessels" / (cls + ".cfg")) << text;
  }
  // The message of the error the class raises, "" when it resolves.
  std::string ErrorOf(const std::string &cls) {
    // Only the host's own error becomes text. Another exception type passes through and fails the
    // test.
    try {
      world->ResolveClass(cls);
    } catch (const sim::HostError &e) {
      return e.what();
    }
    return "";
  }
  fs::path root;
  std::unique_ptr<sim::World> world;
};

TEST_F(ScratchClasses, ClassNamesThatLeaveTheDataFoldersAreRefused) {
  // With this file in place, "sub/../sub/crate" and "sub//crate" lead to something that exists, so
  // their refusal must come from the name check and not from a failed lookup.
  Write("sub/crate", "EmptyMass = 10\n");
  struct Case {
    const char *name;
    const char *says;
  } cases[] = {
      {"../x", "'..'"},
      {"/abs", "absolute"},
      {"/etc/passwd", "absolute"},
      {"a/../../b", "'..'"},
      {"sub/../sub/crate", "'..'"},
      {"a\\b", "backslash"},
      {"", "empty"},
      {"sub//crate", "empty path component"},
      {"sub/", "ends in"},
      {"crate name", "character"},
      {"crate;rm", "character"},
      {"unknown_class", "unknown vessel class 'unknown_class'"},
  };
  for (const Case &c : cases) {
    const std::string e = ErrorOf(c.name);
    // A class that resolves gives "", in which no fragment is found, so a wrongly accepted name
    // fails here too.
    EXPECT_NE(e.find(c.says), std::string::npos) << "'" << c.name << "' gave '" << e << "'";
  }
  // The counterpart to the refusals: the same file under its plain name resolves.
  EXPECT_EQ(ErrorOf("sub/crate"), "");
  // Through the module interface: a null handle and a host message, no vessel.
  EXPECT_EQ(oapiCreateVessel("X", "../x", FlyingStatus(*world)), nullptr);
  EXPECT_TRUE(world->vessels().empty());
  // Stops the test on an empty list, since back() needs at least one message.
  ASSERT_FALSE(world->messages().empty());
  EXPECT_NE(world->messages().back().text.find("'..'"), std::string::npos);
}

TEST_F(ScratchClasses, MalformedClassFilesNameFileAndLine) {
  struct Case {
    std::string text;
    int line;
    const char *says;
  } cases[] = {
      {"Size = 2\nColour = red\n", 2, "unknown key 'Colour'"},
      {"Size = 2\nMesh = " + std::string(5000, 'm') + "\n", 2, "line longer than 4096 bytes"},
      {"# comment\n\nSize 2\n", 3, "key = value"},
      {"EmptyMass = -5\n", 1, "EmptyMass"},
      {"PMI = 1 2\n", 1, "PMI"},
      {"PMI = 1 2 3 4\n", 1, "PMI"},
      {"Size = nan\n", 1, "Size"},
      {"CW = 0.5x\n", 1, "CW"},
      {"Module = ../evil\n", 1, "'..'"},
      {"Attachment = side 0 0 0 0 0 1 0 1 0 X\n", 1, "child' or 'parent"},
      {"Attachment = child 0 0 0 0 0 1 0 1\n", 1, "child|parent x y z"},
      {"Attachment = child 0 0 0 0 0 0 0 1 0 X\n", 1, "must not be zero"},
  };
  for (const Case &c : cases) {
    // Each case overwrites the same file, so the loop passes only if ResolveClass reads the file
    // afresh; an error kept from the first case would name the wrong key.
    Write("bad", c.text);
    const std::string e = ErrorOf("bad");
    // The closing colon pins the whole number: "bad.cfg:1:" does not match inside "bad.cfg:12:".
    const std::string where = "bad.cfg:" + std::to_string(c.line) + ":";
    EXPECT_NE(e.find(where), std::string::npos) << c.text << " gave '" << e << "'";
    EXPECT_NE(e.find(c.says), std::string::npos) << c.text << " gave '" << e << "'";
  }
}

TEST_F(ScratchClasses, ClassFileDefinesAPlainVesselWithItsPoints) {
  // The text also covers the syntax: ';' and '#' comments, one of them after a value, the key
  // "mesh" in lower case, and runs of blanks between the attachment numbers.
  Write("sub/crate",
        "; a crate with a hook on top and a ring below\n"
        "mesh = ostrel1/ostrel1_nosecone\n"
        "Size = 1.5   # m\n"
        "EmptyMass = 420\n"
        "PMI = 0.5 0.6 0.7\n"
        "CrossSections = 2 3 4\n"
        "CW = 0.9\n"
        "Attachment = child  0 0 1   0 0 1   0 1 0   TOP\n"
        "Attachment = parent 0 0 -1  0 0 -1  1 0 0   RING\n");
  const sim::ClassDef def = world->ResolveClass("sub/crate");
  EXPECT_TRUE(def.module.empty());
  ASSERT_EQ(def.attachments.size(), 2u);

  sim::Vessel *v = world->CreateVessel("Crate", "sub/crate", FlyingStatus(*world));
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->host_owned_iface);
  // Without a Module key no library stands behind the vessel, so the interface is one the host
  // supplied itself.
  EXPECT_EQ(v->module, nullptr);
  VESSEL *i = v->iface;
  EXPECT_STREQ(i->GetClassName(), "sub/crate");
  EXPECT_DOUBLE_EQ(i->GetSize(), 1.5);
  EXPECT_DOUBLE_EQ(i->GetMass(), 420.0);
  EXPECT_DOUBLE_EQ(oapiGetMass(i->GetHandle()), 420.0);
  // The three numbers of a key differ, so reading one component of each shows a swapped order: z
  // is the third of 0.5 0.6 0.7, y the second of 2 3 4.
  EXPECT_DOUBLE_EQ(v->pmi.z, 0.7);
  EXPECT_DOUBLE_EQ(v->cross_sections.y, 3.0);
  EXPECT_DOUBLE_EQ(v->cw_x, 0.9);
  EXPECT_EQ(v->meshes.size(), 1u);
  ASSERT_EQ(i->AttachmentCount(false), 1u);
  ASSERT_EQ(i->AttachmentCount(true), 1u);
  // The two kinds are indexed separately. RING is the second attachment in the file but index 0
  // among the parent points, and index 1 there is past the end and gives null.
  EXPECT_STREQ(i->GetAttachmentId(i->GetAttachmentHandle(false, 0)), "TOP");
  EXPECT_STREQ(i->GetAttachmentId(i->GetAttachmentHandle(true, 0)), "RING");
  EXPECT_EQ(i->GetAttachmentHandle(true, 1), nullptr);
  // Plain vessels take part in the step like any other.
  world->StepBy(0.1);
  EXPECT_TRUE(world->DeleteVessel(v));
}

TEST(HostClasses, CapsuleClassAddsThePayloadPointsBeforeItsOwn) {
  auto w = MakeWorld();
  sim::Vessel *v = w->CreateVessel("Ostrel", "ostrel1_capsule", FlyingStatus(*w));
  VESSEL *i = v->iface;
  ASSERT_EQ(i->AttachmentCount(false), 3u);
  const char *ids[] = {"PL1", "PL2", "PL3"};
  for (DWORD k = 0; k < 3; ++k) {
    ATTACHMENTHANDLE h = i->GetAttachmentHandle(false, k);
    EXPECT_STREQ(i->GetAttachmentId(h), ids[k]);
    // The handle is the address of the vessel's own record. Index k in that list matches index k
    // among the child points only if no other point was put ahead of them.
    EXPECT_EQ(v->attachments[k].get(), h);  // first in creation order
  }
  VECTOR3 pos, dir, rot;
  i->GetAttachmentParams(i->GetAttachmentHandle(false, 0), pos, dir, rot);
  EXPECT_DOUBLE_EQ(pos.x, 1.0);
  EXPECT_DOUBLE_EQ(pos.z, -1.5);
  EXPECT_DOUBLE_EQ(dir.z, 1.0);
  EXPECT_DOUBLE_EQ(rot.y, 1.0);
}

TEST(HostClasses, SeparatedPartClassesResolve) {
  auto w = MakeWorld();
  for (const char *cls : {"ostrel1/ostrel1_nosecone", "ostrel1/ostrel1_fairing1", "ostrel1/ostrel1_fairing2",
                          "ostrel1/ostrel1_trunk"}) {
    OBJHANDLE h = oapiCreateVessel(cls, cls, FlyingStatus(*w));
    // A refusal comes back as a null handle, so the reason is taken from the last host message, if
    // there is one.
    ASSERT_NE(h, nullptr) << cls << ": " << (w->messages().empty() ? "" : w->messages().back().text);
    EXPECT_GT(oapiGetMass(h), 0.0) << cls;
  }
}

}  // namespace
