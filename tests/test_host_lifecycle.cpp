// Vessel life cycle through the host's normal path: module entries, the
// creation order, deletion (also from inside callbacks), names, time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/api.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::FlyingStatus;
using testing_support::MakeWorld;

// ---------------------------------------------------------------- the real capsule module

// Counting wrappers around the capsule module's entries, installed in the
// world's module record, so every call the host makes is seen.
struct EntryCounts {
  int init = 0, exit = 0;
  OvcInitFunc real_init = nullptr;
  OvcExitFunc real_exit = nullptr;
  std::vector<VESSEL *> made, freed;
} g_counts;

VESSEL *CountingInit(OBJHANDLE h, int fm) {
  ++g_counts.init;
  VESSEL *v = g_counts.real_init(h, fm);
  g_counts.made.push_back(v);
  return v;
}

void CountingExit(VESSEL *v) {
  ++g_counts.exit;
  g_counts.freed.push_back(v);
  g_counts.real_exit(v);
}

sim::Module *WrapCapsuleModule(sim::World &w) {
  sim::Module *m = w.LoadModule("ostrel1_capsule");
  g_counts = EntryCounts{};
  g_counts.real_init = m->ovc_init;
  g_counts.real_exit = m->ovc_exit;
  m->ovc_init = CountingInit;
  m->ovc_exit = CountingExit;
  return m;
}

TEST(HostLifecycle, CapsuleEntriesRunOncePerVesselAndExitGetsWhatInitGave) {
  auto w = MakeWorld();
  sim::Module *m = WrapCapsuleModule(*w);
  ASSERT_NE(m->ovc_exit, nullptr);

  sim::Vessel *a = w->CreateVessel("A", "ostrel1_capsule", FlyingStatus(*w));
  sim::Vessel *b = w->CreateVessel("B", "ostrel1_capsule", FlyingStatus(*w, 120000.0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(g_counts.init, 2);
  EXPECT_EQ(a->module, m);
  EXPECT_EQ(a->iface, g_counts.made[0]);
  EXPECT_EQ(a->iface->GetHandle(), static_cast<OBJHANDLE>(a));
  EXPECT_EQ(a->iface->Version(), 2);  // a VESSEL3
  EXPECT_TRUE(a->set_up);
  // Both capsules are independent vessels of the one module.
  EXPECT_NE(a->iface, b->iface);
  EXPECT_NEAR(b->iface->GetAltitude(), 120000.0, 1e-3);

  VESSEL *a_iface = a->iface;
  EXPECT_TRUE(w->DeleteVessel(a));
  EXPECT_EQ(g_counts.exit, 1);
  EXPECT_EQ(g_counts.freed[0], a_iface);
  EXPECT_EQ(w->FindVessel("A"), nullptr);
  EXPECT_FALSE(w->DeleteVessel(a));  // gone: a second delete is refused, not run twice
  EXPECT_EQ(g_counts.exit, 1);

  w.reset();  // the world's end frees the rest
  EXPECT_EQ(g_counts.exit, 2);
}

TEST(HostLifecycle, ModuleRecordKeepsEntriesVersionAndDate) {
  auto w = MakeWorld();
  sim::Module *m = w->LoadModule("ostrel1_capsule");
  EXPECT_EQ(w->LoadModule("ostrel1_capsule"), m);  // opened once
  ASSERT_NE(m->get_module_version, nullptr);
  EXPECT_EQ(m->version, 20100830);
  EXPECT_EQ(m->get_module_version(), 20100830);
  EXPECT_EQ(m->get_module_version(), m->get_module_version());
  EXPECT_NE(Date2Int(m->date.c_str()), 0) << m->date;
  // The library announced itself when it was mapped.
  EXPECT_TRUE(m->init_lib_seen);
  // A null instance handed back is harmless.
  m->ovc_exit(nullptr);

  // A library mapped by the host itself announces itself during the load.
  sim::Module *trunk = w->LoadModule("ostrel1/ostrel1_trunk");
  EXPECT_NE(trunk, m);
  EXPECT_TRUE(trunk->init_lib_seen);
  EXPECT_NE(trunk->instance, m->instance);
  EXPECT_THROW(w->LoadModule("no_such_module"), sim::HostError);
}

TEST(HostLifecycle, Date2IntReadsCompilerDates) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {
      {"Aug 30 2010", 20100830}, {"Jul 12 2016", 20160712}, {"Feb  3 2024", 20240203},
      {"Feb 29 2024", 20240229}, {"Feb 29 2023", 0},        {"Feb 30 2024", 0},
      {"Aug 32 2010", 0},        {"Aug 0 2010", 0},         {"Foo 12 2016", 0},
      {"Jul 12 16", 0},          {"Jul 12 2016x", 0},       {"", 0},
      {"12 Jul 2016", 0},        {"Jul122016", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Date2Int(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(Date2Int(nullptr), 0);
}

// ---------------------------------------------------------------- scripted instances

// An instance whose callbacks run whatever the test gives it, made through
// the module record in place of the capsule, so the host's own creation and
// deletion path drives it.
class ScriptedVessel final : public VESSEL3 {
 public:
  using VESSEL3::VESSEL3;
  std::function<void(ScriptedVessel &)> on_pre_step;
  std::vector<std::string> calls;
  int pre_steps = 0, post_steps = 0;
  double last_simt = -1, last_dt = -1;

  void clbkSetClassCaps(FILEHANDLE) override { Log("setclasscaps"); }
  void clbkLoadStateEx(FILEHANDLE, void *) override { Log("loadstate"); }
  void clbkPostCreation() override { Log("postcreation"); }
  void clbkPreStep(double simt, double simdt, double) override {
    ++pre_steps;
    last_simt = simt;
    last_dt = simdt;
    if (on_pre_step) on_pre_step(*this);
  }
  void clbkPostStep(double, double, double) override { ++post_steps; }

 private:
  void Log(const char *what) {
    calls.push_back(what);
    // Records what the host had set up when the callback ran.
    sim::Vessel *v = sim::World::Current()->FindVessel(GetHandle());
    if (v != nullptr && std::string(what) == "setclasscaps")
      calls.push_back("points:" + std::to_string(v->attachments.size()));
    // Post-creation must see the vessel where its status put it.
    if (v != nullptr && std::string(what) == "postcreation")
      calls.push_back("altitude:" + std::to_string(std::lround(GetAltitude() / 1000)) + "km");
  }
};

struct Scripted {
  int exits = 0;
  bool init_gives_null = false;
} g_scripted;

VESSEL *ScriptedInit(OBJHANDLE h, int fm) {
  if (g_scripted.init_gives_null) return nullptr;
  return new ScriptedVessel(h, fm);
}
void ScriptedExit(VESSEL *v) {
  ++g_scripted.exits;
  delete static_cast<ScriptedVessel *>(v);
}

class ScriptedWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    world = MakeWorld();
    sim::Module *m = world->LoadModule("ostrel1_capsule");
    m->ovc_init = ScriptedInit;
    m->ovc_exit = ScriptedExit;
    g_scripted = Scripted{};
  }
  ScriptedVessel *Make(const std::string &name) {
    sim::Vessel *v = world->CreateVessel(name, "ostrel1_capsule", FlyingStatus(*world));
    return static_cast<ScriptedVessel *>(v->iface);
  }
  std::unique_ptr<sim::World> world;
};

TEST_F(ScriptedWorld, CreationRunsClassPointsSetUpStateAndPostCreationInOrder) {
  ScriptedVessel *s = Make("S");
  // The class file's three payload points exist before the set-up runs.
  EXPECT_EQ(s->calls,
            (std::vector<std::string>{"setclasscaps", "points:3", "postcreation", "altitude:100km"}));

  sim::Vessel *r = world->CreateVesselFromLines("R", "ostrel1_capsule", {"TRGT Base", "SOLP 0 0"});
  auto *rs = static_cast<ScriptedVessel *>(r->iface);
  EXPECT_EQ(rs->calls, (std::vector<std::string>{"setclasscaps", "points:3", "loadstate", "postcreation",
                                                 "altitude:0km"}));
  EXPECT_EQ(r->scenario_lines, (std::vector<std::string>{"TRGT Base", "SOLP 0 0"}));
}

TEST_F(ScriptedWorld, NullInstanceIsAnErrorAndLeavesNoVessel) {
  g_scripted.init_gives_null = true;
  EXPECT_THROW(world->CreateVessel("N", "ostrel1_capsule", FlyingStatus(*world)), sim::HostError);
  EXPECT_EQ(world->FindVessel("N"), nullptr);
  EXPECT_TRUE(world->vessels().empty());
  // Through the module interface the refusal is a null handle and a message.
  world->messages().clear();
  EXPECT_EQ(oapiCreateVessel("N", "ostrel1_capsule", FlyingStatus(*world)), nullptr);
  EXPECT_FALSE(world->messages().empty());
}

TEST_F(ScriptedWorld, DeletionInsideAPreStepWaitsForTheCallbackAndSkipsTheDeleted) {
  ScriptedVessel *a = Make("A");
  ScriptedVessel *b = Make("B");
  OBJHANDLE ha = a->GetHandle(), hb = b->GetHandle();
  bool alive_inside = false;
  a->on_pre_step = [&](ScriptedVessel &self) {
    EXPECT_TRUE(oapiDeleteVessel(hb));
    EXPECT_TRUE(oapiDeleteVessel(self.GetHandle()));
    // Still there while its own callback runs: nothing is freed under it.
    alive_inside = world->FindVessel(ha) != nullptr && world->FindVessel(hb) != nullptr;
    self.calls.push_back("still usable");
  };
  world->StepBy(0.1);
  EXPECT_TRUE(alive_inside);
  EXPECT_EQ(world->FindVessel(ha), nullptr);
  EXPECT_EQ(world->FindVessel(hb), nullptr);
  EXPECT_EQ(g_scripted.exits, 2);
  // The stale handles are refused everywhere, without a crash.
  EXPECT_FALSE(oapiDeleteVessel(ha));
  EXPECT_EQ(oapiGetVesselInterface(hb), nullptr);
  EXPECT_EQ(oapiGetObjectName(ha), nullptr);
}

TEST_F(ScriptedWorld, VesselCreatedInAStepStartsWithTheNextStep) {
  ScriptedVessel *a = Make("A");
  ScriptedVessel *made = nullptr;
  a->on_pre_step = [&](ScriptedVessel &self) {
    if (made != nullptr) return;
    VESSELSTATUS st;
    self.GetStatus(st);
    OBJHANDLE h = oapiCreateVessel("Child", "ostrel1_capsule", st);
    ASSERT_NE(h, nullptr);
    made = static_cast<ScriptedVessel *>(oapiGetVesselInterface(h));
  };
  world->StepBy(0.5);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->pre_steps, 0);
  EXPECT_EQ(made->post_steps, 1);  // it exists when the post-steps run
  world->StepBy(0.5);
  EXPECT_EQ(made->pre_steps, 1);
  EXPECT_DOUBLE_EQ(made->last_simt, 0.5);
}

TEST_F(ScriptedWorld, NamesInUseGetASuffix) {
  Make("Ostrel");
  Make("Ostrel");
  Make("Ostrel");
  EXPECT_NE(world->FindVessel("Ostrel"), nullptr);
  EXPECT_NE(world->FindVessel("Ostrel_2"), nullptr);
  EXPECT_NE(world->FindVessel("Ostrel_3"), nullptr);
  // A suffix taken on purpose is passed over; one freed is not handed out
  // again, so a name once seen never names a second vessel.
  Make("Ostrel_4");
  EXPECT_EQ(world->DeleteVessel(world->FindVessel("Ostrel_2")), true);
  EXPECT_EQ(std::string(Make("Ostrel")->GetName()), "Ostrel_5");
  EXPECT_EQ(world->FindVessel("Ostrel_2"), nullptr);
  EXPECT_THROW(world->CreateVessel("", "ostrel1_capsule", FlyingStatus(*world)), sim::HostError);
}

TEST_F(ScriptedWorld, StepLengthFollowsFrameTimeAndTimeAcceleration) {
  ScriptedVessel *a = Make("A");
  world->set_frame_dt(0.02);
  oapiSetTimeAcceleration(10);
  EXPECT_DOUBLE_EQ(oapiGetTimeAcceleration(), 10);
  EXPECT_DOUBLE_EQ(world->Step(), 0.2);
  EXPECT_DOUBLE_EQ(a->last_dt, 0.2);
  EXPECT_DOUBLE_EQ(oapiGetSimTime(), 0.2);
  EXPECT_DOUBLE_EQ(oapiGetSimMJD(), world->options().mjd0 + 0.2 / 86400.0);
  // Nonsense accelerations and step lengths change nothing.
  for (double bad :
       {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    oapiSetTimeAcceleration(bad);
  EXPECT_DOUBLE_EQ(oapiGetTimeAcceleration(), 10);
  world->StepBy(std::numeric_limits<double>::quiet_NaN());
  world->StepBy(-1);
  EXPECT_DOUBLE_EQ(oapiGetSimTime(), 0.2);
  EXPECT_EQ(a->pre_steps, 1);
  EXPECT_EQ(world->steps(), 1);
}

// ---------------------------------------------------------------- no world, unknown handles

TEST(HostLifecycle, EveryWorldFunctionIsSafeWithoutAWorldOrWithUnknownHandles) {
  int not_a_handle = 0;
  auto probe = [&](OBJHANDLE h) {
    VECTOR3 p{1, 2, 3}, v{1, 2, 3};
    oapiGetGlobalPos(h, &p);
    oapiGetGlobalVel(h, &v);
    EXPECT_EQ(length(p), 0.0);
    EXPECT_EQ(length(v), 0.0);
    EXPECT_EQ(oapiGetMass(h), 0.0);
    EXPECT_EQ(oapiGetSize(h), 0.0);
    EXPECT_EQ(oapiGetObjectName(h), nullptr);
    EXPECT_EQ(oapiGetVesselInterface(h), nullptr);
    EXPECT_EQ(oapiGetBaseByName(h, "X"), nullptr);
    EXPECT_FALSE(oapiDeleteVessel(h));
    oapiCameraAttach(h, 1);
    oapiGetGlobalPos(h, nullptr);
  };
  ASSERT_EQ(sim::World::Current(), nullptr);
  probe(nullptr);
  EXPECT_EQ(oapiGetObjectByName("Mars"), nullptr);
  EXPECT_EQ(oapiGetSimTime(), 0.0);
  oapiSetTimeAcceleration(5);
  EXPECT_EQ(oapiCreateVessel("X", "ostrel1_capsule", VESSELSTATUS{}), nullptr);

  auto w = MakeWorld();
  EXPECT_EQ(sim::World::Current(), w.get());
  probe(nullptr);
  probe(&not_a_handle);
  EXPECT_EQ(oapiGetObjectByName(nullptr), nullptr);
  EXPECT_EQ(oapiGetObjectByName("nobody"), nullptr);
  EXPECT_EQ(w->camera_target(), nullptr);
  w.reset();
  EXPECT_EQ(sim::World::Current(), nullptr);
}

// The camera keeps its mode; when the vessel it is on goes, it moves to the
// alternative target if that is another live object, else to nothing.
TEST(HostLifecycle, CameraFollowsTheAlternativeTargetOfADeletedVessel) {
  auto w = MakeWorld();
  int not_a_handle = 0;
  struct Case {
    const char *what;
    int alternative;  // 0 none, 1 the other vessel, 2 the planet, 3 the deleted one, 4 no object
    bool moves;
  };
  const Case cases[] = {{"no alternative", 0, false},
                        {"the other vessel", 1, true},
                        {"the planet", 2, true},
                        {"the deleted vessel itself", 3, false},
                        {"a handle of nothing", 4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Vessel *on = w->CreateVessel("On", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
    sim::Vessel *other = w->CreateVessel("Other", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
    oapiCameraAttach(on, 3);
    ASSERT_EQ(w->camera_target(), static_cast<OBJHANDLE>(on));
    const OBJHANDLE alternatives[] = {nullptr, other, &w->planet(), on, &not_a_handle};
    ASSERT_TRUE(oapiDeleteVessel(on, alternatives[c.alternative]));
    EXPECT_EQ(w->camera_target(), c.moves ? alternatives[c.alternative] : nullptr);
    EXPECT_EQ(w->camera_mode(), 3);
    // Deleting a vessel the camera is not on leaves the camera alone.
    oapiCameraAttach(&w->planet(), 1);
    ASSERT_TRUE(oapiDeleteVessel(other, nullptr));
    EXPECT_EQ(w->camera_target(), static_cast<OBJHANDLE>(&w->planet()));
  }
}

TEST(HostLifecycle, VesselOperationsOfAGoneVesselDoNothing) {
  auto w = MakeWorld();
  sim::Vessel *n = w->CreateVessel("Cone", "ostrel1/ostrel1_nosecone", FlyingStatus(*w));
  // A VESSEL view kept by someone after the vessel is gone.
  VESSEL stale(static_cast<OBJHANDLE>(n), 1);
  ASSERT_TRUE(w->DeleteVessel(n));
  EXPECT_EQ(stale.GetAltitude(), 0.0);
  EXPECT_EQ(stale.GetMass(), 0.0);
  EXPECT_STREQ(stale.GetName(), "");
  EXPECT_EQ(stale.CreateThruster({0, 0, 0}, {0, 0, 1}, 100), nullptr);
  EXPECT_EQ(stale.AttachmentCount(false), 0u);
  EXPECT_FALSE(stale.AttachChild(nullptr, nullptr, nullptr));
  VECTOR3 g{1, 1, 1};
  EXPECT_FALSE(stale.GetWeightVector(g));
  stale.Global2Local({1, 2, 3}, g);
  EXPECT_EQ(length(g), 0.0);
  EXPECT_EQ(stale.GetMeshCount(), 0u);
  EXPECT_FALSE(stale.SetAnimation(0, 1.0));
  EXPECT_FALSE(stale.DelMesh(0));
}

// The mesh and animation operations look their vessel up like every other:
// a handle naming a record this world does not hold (a stale or foreign
// one) gets nothing and writes nothing into that record.
TEST(HostLifecycle, MeshAndAnimationOperationsTouchOnlyLiveVessels) {
  auto w = MakeWorld();
  sim::Vessel outside;
  VESSEL stray(static_cast<OBJHANDLE>(&outside), 1);
  stray.AddMesh("ostrel1/ostrel1_capsule");
  stray.CreateAnimation(0.5);
  EXPECT_FALSE(stray.SetAnimation(0, 1.0));
  EXPECT_EQ(stray.GetMeshCount(), 0u);
  EXPECT_TRUE(outside.meshes.empty());
  EXPECT_TRUE(outside.animations.empty());
}

}  // namespace
