// The module's telemetry entry as programs outside the module meet it: found
// by name in the library the host loaded, answering only for its own
// capsules, honouring the caller's record size, and reporting the capsule's
// state; and the tool, which reads nothing else of the module, refusing
// cleanly a scenario whose capsule class file names another module or none.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/units.h"
#include "telemetry/ostrel1_telemetry.h"
#include "tests/support/fixture.h"

namespace fs = std::filesystem;
using testing_support::CapsuleTest;

namespace {

const DWORD kKeyS = KEYCODE_S;  // the landing target box
using sim::kRadPerDeg;

class TelemetryTest : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    ASSERT_NE(rec->module, nullptr);
    entry = reinterpret_cast<Ostrel1TelemetryFunc>(dlsym(rec->module->dl, OSTREL1_TELEMETRY_SYMBOL));
    ASSERT_NE(entry, nullptr) << "the capsule module exports no " OSTREL1_TELEMETRY_SYMBOL;
  }
  Ostrel1Telemetry Read(OBJHANDLE h) {
    Ostrel1Telemetry t{};
    t.version = OSTREL1_TELEMETRY_VERSION;
    t.size = sizeof t;
    EXPECT_EQ(entry(h, &t), OSTREL1_TELEMETRY_OK);
    return t;
  }
  Ostrel1TelemetryFunc entry = nullptr;
};

TEST_F(TelemetryTest, RefusesWhatIsNotOneOfItsCapsulesOrTooSmallARecord) {
  sim::Vessel *trunk = world->CreateVessel("Trunk", "ostrel1/ostrel1_trunk", testing_support::FlyingStatus(*world));
  sim::Vessel *gone = world->CreateVessel("Gone", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  const OBJHANDLE gone_handle = gone;
  world->DeleteVessel(gone);
  int not_a_vessel = 0;
  const struct {
    const char *what;
    OBJHANDLE handle;
    uint32_t size;
    bool null_record;
    int expected;
  } kCases[] = {
      {"no record", rec, sizeof(Ostrel1Telemetry), true, OSTREL1_TELEMETRY_NO_RECORD},
      {"size 0", rec, 0, false, OSTREL1_TELEMETRY_TOO_SMALL},
      {"one byte short of version 1", rec, OSTREL1_TELEMETRY_V1_SIZE - 1, false, OSTREL1_TELEMETRY_TOO_SMALL},
      {"null handle", nullptr, sizeof(Ostrel1Telemetry), false, OSTREL1_TELEMETRY_NOT_A_CAPSULE},
      {"the trunk, another module's vessel", trunk, sizeof(Ostrel1Telemetry), false,
       OSTREL1_TELEMETRY_NOT_A_CAPSULE},
      {"a deleted capsule", gone_handle, sizeof(Ostrel1Telemetry), false, OSTREL1_TELEMETRY_NOT_A_CAPSULE},
      {"a pointer that is no handle", &not_a_vessel, sizeof(Ostrel1Telemetry), false, OSTREL1_TELEMETRY_NOT_A_CAPSULE},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Ostrel1Telemetry t{};
    std::memset(&t, 0x5A, sizeof t);
    t.version = OSTREL1_TELEMETRY_VERSION;
    t.size = c.size;
    EXPECT_EQ(entry(c.handle, c.null_record ? nullptr : &t), c.expected);
    // A refusal writes nothing, not even the header.
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(static_cast<unsigned char>(t.target_name[0]), 0x5A);
  }
}

TEST_F(TelemetryTest, ANewerCallersLongerRecordIsFilledOnlyAsFarAsTheModuleKnows) {
  // A caller built against a later version: its record continues past this
  // module's, and what follows must be left alone and reported unfilled.
  std::vector<unsigned char> buffer(sizeof(Ostrel1Telemetry) + 64, 0xA5);
  auto *t = reinterpret_cast<Ostrel1Telemetry *>(buffer.data());
  t->version = OSTREL1_TELEMETRY_VERSION + 1;
  t->size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(entry(rec, t), OSTREL1_TELEMETRY_OK);
  EXPECT_EQ(t->version, OSTREL1_TELEMETRY_VERSION);
  EXPECT_EQ(t->size, sizeof(Ostrel1Telemetry));
  for (size_t i = sizeof(Ostrel1Telemetry); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;

  // The first version's caller, in a buffer with room to spare: exactly its
  // bytes are written.
  std::vector<unsigned char> old(OSTREL1_TELEMETRY_V1_SIZE + 16, 0xA5);
  auto *o = reinterpret_cast<Ostrel1Telemetry *>(old.data());
  o->version = 1;
  o->size = OSTREL1_TELEMETRY_V1_SIZE;
  ASSERT_EQ(entry(rec, o), OSTREL1_TELEMETRY_OK);
  EXPECT_EQ(o->size, OSTREL1_TELEMETRY_V1_SIZE);
  for (size_t i = OSTREL1_TELEMETRY_V1_SIZE; i < old.size(); ++i) ASSERT_EQ(old[i], 0xA5) << "byte " << i;
}

TEST_F(TelemetryTest, ReportsTheCapsulesStateInTheDeclaredUnits) {
  world->AddBase("Meridian", 0.0, 17.388 * kRadPerDeg);
  Ostrel1Telemetry t = Read(rec);
  EXPECT_STREQ(t.target_name, "");  // the capsule's "NULL" is no target
  EXPECT_EQ(t.target_found, 0);
  EXPECT_EQ(t.automatic_mode, 0);
  EXPECT_EQ(t.guidance_mode, OSTREL1_GUIDANCE_CLASSIC);

  // The target as the crew names it, through the host's key path and box.
  ASSERT_EQ(world->DeliverBufferedKey(rec, kKeyS), 1);
  ASSERT_TRUE(world->AnswerInputBox("Meridian"));
  cap->edl_state = OSTREL1_EDL_POWERED_LANDING;
  cap->landing_burn_active = 1;
  cap->trunk_jettisoned = 1;
  cap->bank_command = 30.0 * kRadPerDeg;
  cap->target_bearing = 90.0 * kRadPerDeg;
  cap->target_range = 12345.0;
  // Engine levels as the capsule set them, held to 0..1 as the host holds them.
  cap->SetLandingEngine(2, 0.25);
  cap->SetLandingEngine(1, 1.5);
  cap->SetLandingEngine(3, std::nan(""));
  t = Read(rec);
  EXPECT_STREQ(t.target_name, "Meridian");
  EXPECT_EQ(t.target_found, 1);
  EXPECT_EQ(t.automatic_mode, 1);
  EXPECT_EQ(t.edl_state, OSTREL1_EDL_POWERED_LANDING);
  EXPECT_EQ(t.landing_burn_active, 1);
  EXPECT_EQ(t.trunk_jettisoned, 1);
  EXPECT_EQ(t.nosecone_jettisoned, cap->nosecone_jettisoned);
  EXPECT_NEAR(t.bank_command_deg, 30.0, 1e-12);
  EXPECT_NEAR(t.target_bearing_deg, 90.0, 1e-12);
  EXPECT_EQ(t.range_to_go_m, 12345.0);
  EXPECT_EQ(t.landing_engine_level[0], 0.0);
  EXPECT_EQ(t.landing_engine_level[1], 1.0);
  EXPECT_EQ(t.landing_engine_level[2], 0.25);
  EXPECT_EQ(t.landing_engine_level[3], 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.landing_engine_level[i], cap->GetThrusterLevel(cap->landing_engines[i]));

  // The precision mode's figures come with that mode only.
  cap->precision.predicted_miss = -1500.0;
  cap->precision.divert = 42.0;
  cap->precision.warnings = ostrel1::kWarnCannotStop;
  EXPECT_EQ(Read(rec).predicted_miss_m, 0.0);
  cap->guidance_mode = ostrel1::kGuidancePrecision;
  t = Read(rec);
  EXPECT_EQ(t.guidance_mode, OSTREL1_GUIDANCE_PRECISION);
  EXPECT_EQ(t.predicted_miss_m, -1500.0);
  EXPECT_EQ(t.divert_m, 42.0);
  EXPECT_EQ(t.precision_warnings, OSTREL1_PRECISION_CANNOT_STOP);
  cap->guidance_mode = ostrel1::kGuidanceClassic;
  t = Read(rec);
  EXPECT_EQ(t.guidance_mode, OSTREL1_GUIDANCE_CLASSIC);
  EXPECT_EQ(t.predicted_miss_m, 0.0);
  EXPECT_EQ(t.precision_warnings, 0u);

  // A target vessel that has since gone is still the name, but not found.
  sim::Vessel *pad = world->CreateVessel("Pad", "ostrel1_capsule", testing_support::FlyingStatus(*world));
  ASSERT_EQ(world->DeliverBufferedKey(rec, kKeyS), 1);
  ASSERT_TRUE(world->AnswerInputBox("Pad"));
  EXPECT_EQ(Read(rec).target_found, 1);
  world->DeleteVessel(pad);
  t = Read(rec);
  EXPECT_STREQ(t.target_name, "Pad");
  EXPECT_EQ(t.target_found, 0);
}

// The refusal list keeps the last few refusals in place by their number, so
// a reader that remembers the count reads exactly the new ones.
TEST_F(TelemetryTest, RefusalsAreKeptByNumberAndTheCountOnlyGrows) {
  EXPECT_EQ(Read(rec).refusal_count, 0u);
  const int kMany = OSTREL1_TELEMETRY_REFUSALS + 3;
  for (int n = 0; n < kMany; ++n) {
    ASSERT_EQ(world->DeliverBufferedKey(rec, kKeyS), 1);
    ASSERT_FALSE(world->AnswerInputBox("Nowhere" + std::to_string(n) + std::string(100, 'x')));
  }
  const Ostrel1Telemetry t = Read(rec);
  EXPECT_EQ(t.size, OSTREL1_TELEMETRY_V2_SIZE);
  ASSERT_EQ(t.refusal_count, static_cast<uint32_t>(kMany));
  for (int n = kMany - OSTREL1_TELEMETRY_REFUSALS; n < kMany; ++n) {
    SCOPED_TRACE(n);
    const Ostrel1Refusal &r = t.refusals[n % OSTREL1_TELEMETRY_REFUSALS];
    EXPECT_EQ(r.kind, OSTREL1_REFUSAL_TARGET_ENTRY);
    EXPECT_EQ(r.field, 0);
    const std::string typed = "Nowhere" + std::to_string(n) + std::string(100, 'x');
    EXPECT_EQ(std::string(r.text), typed.substr(0, OSTREL1_TELEMETRY_REFUSAL_CHARS - 1));
  }
}

// ---------------------------------------------------------------- the tool

std::string Sim() {
  const char *env = std::getenv("OSTREL1_SIM");
  return env != nullptr && *env != '\0' ? env : OSTREL1_SIM_DEFAULT;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A data folder sharing the build's modules, meshes and scenarios, with the
// capsule's class file as the test writes it.
class ClassFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(testing::TempDir()) /
          ("telemetry_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "Config" / "Vessels");
    // The shipped modules: what the tool meets outside the tests.
    const fs::path data = fs::canonical(OSTREL1_DEFAULT_DATA_DIR);
    for (const char *sub : {"Modules", "Meshes", "Textures", "Scenarios"})
      fs::create_directory_symlink(data / sub, dir / sub);
    fs::create_directory_symlink(data / "Config" / "Vessels" / "ostrel1", dir / "Config" / "Vessels" / "ostrel1");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the tool on the default entry; exit status, stderr in `err`.
  int Fly(const std::string &args) {
    const std::string errfile = (dir / "stderr.txt").string();
    const std::string cmd = "OSTREL1_DATA_DIR='" + dir.string() + "' '" + Sim() + "' fly --quiet " + args +
                            " >/dev/null 2>'" + errfile + "'";
    const int rc = std::system(cmd.c_str());
    err = ReadFile(errfile);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;  // -1: killed by a signal
  }

  fs::path dir;
  std::string err;
};

TEST_F(ClassFileTest, ACapsuleClassWithoutTheCapsuleModuleIsRefusedCleanly) {
  const struct {
    const char *what;
    const char *cfg;
    const char *says;
  } kCases[] = {
      {"empty class file", "", "has no module"},
      {"class file naming the trunk's module", "Module = ostrel1/ostrel1_trunk\n",
       "has module 'ostrel1/ostrel1_trunk', which is not the capsule's"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "Config" / "Vessels" / "ostrel1_capsule.cfg") << c.cfg;
    EXPECT_EQ(Fly("--until 5"), 1) << err;
    EXPECT_NE(err.find("no capsule to fly"), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;

    // Named explicitly, the vessel flies as any vessel does, with no
    // capsule events, and the crew's keys reach whatever module it has.
    const std::string summary = (dir / "summary.json").string();
    EXPECT_EQ(Fly("--vessel Ostrel --until 5 --summary '" + summary + "'"), 5) << err;  // timeout
    const std::string s = ReadFile(summary);
    EXPECT_NE(s.find("\"outcome\": \"timeout\""), std::string::npos) << s;
    EXPECT_EQ(s.find("automatic EDL on"), std::string::npos) << s;
    EXPECT_EQ(s.find("nose cone jettisoned"), std::string::npos) << s;
  }
}

// The tool built once flies the default mission on the shipped module and on
// a build of the same sources whose class has a field in front of all the
// others. Reading the class (as the tool once did) would see other fields
// at the old offsets; through the telemetry every event, every trajectory
// sample (the engine levels among them) and the target come out the same.
TEST(ClassLayout, TheToolReportsTheSameFlightWhateverTheClassLayout) {
  const fs::path dir = fs::path(testing::TempDir()) / ("layout_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Outputs {
    std::string summary, trajectory;
  };
  auto fly = [&](const std::string &data, const std::string &tag) {
    const fs::path summary = dir / (tag + ".json"), trajectory = dir / (tag + ".csv");
    // The same scenario and script files for both: the summary names them.
    const std::string scenarios = testing_support::SourceDir() + "/data/Scenarios/";
    const std::string cmd = "OSTREL1_DATA_DIR='" + data + "' '" + Sim() + "' fly --quiet '" + scenarios +
                            "default_entry.scn' --script '" + scenarios + "default_entry.script' --summary '" +
                            summary.string() + "' --trajectory '" + trajectory.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The wall time is the one figure that may differ between two runs.
    std::istringstream in(ReadFile(summary.string()));
    std::string line, kept;
    while (std::getline(in, line))
      if (line.find("wall_time") == std::string::npos) kept += line + "\n";
    return Outputs{kept, ReadFile(trajectory.string())};
  };
  const std::string shipped_lib = std::string(OSTREL1_DEFAULT_DATA_DIR) + "/Modules/ostrel1_capsule.so";
  const std::string layout_lib = std::string(OSTREL1_LAYOUT_DATA_DIR) + "/Modules/ostrel1_capsule.so";
  ASSERT_TRUE(fs::exists(layout_lib));
  ASSERT_NE(ReadFile(shipped_lib), ReadFile(layout_lib)) << "the layout build is the shipped library";

  const Outputs shipped = fly(OSTREL1_DEFAULT_DATA_DIR, "shipped");
  const Outputs moved = fly(OSTREL1_LAYOUT_DATA_DIR, "layout");
  ASSERT_NE(shipped.summary.find("\"landed\""), std::string::npos) << shipped.summary;
  for (const char *event : {"nose cone jettisoned", "trunk jettisoned", "automatic EDL on", "heat shield charred",
                            "powered landing phase", "landing burn start", "\"name\": \"Meridian\""})
    EXPECT_NE(shipped.summary.find(event), std::string::npos) << event;
  EXPECT_EQ(moved.summary, shipped.summary);
  EXPECT_EQ(moved.trajectory, shipped.trajectory);
  fs::remove_all(dir);
}

}  // namespace
