// The airframe as the host sees it after class set-up: constants, the nine
// meshes, the charred texture, docking port, attachment points and beacons.
#include <string>
#include <vector>

#include "tests/support/fixture.h"

using testing_support::CapsuleTest;
using testing_support::ExpectNear;

// Nearly all values are read from the host's own record of the vessel, so a set-up call that was
// skipped or given its arguments in the wrong order fails here. The camera offset is the exception
// and is asked for through the vessel's getter.
TEST_F(CapsuleTest, AirframeConstantsReachTheHost) {
  EXPECT_EQ(rec->size, 3.0);
  ExpectNear(rec->pmi, {1.9, 1.9, 1.72}, 1e-12, "pmi");
  ExpectNear(rec->cross_sections, {8, 8, 8}, 1e-12, "cross sections");
  // Argument order of the drag coefficients: +z, -z, x, y.
  EXPECT_EQ(rec->cw_z_pos, 0.7);
  // The two z values differ, 0.7 against 0.8, so swapping the first two arguments cannot pass
  // unnoticed.
  EXPECT_EQ(rec->cw_z_neg, 0.8);
  EXPECT_EQ(rec->cw_x, 1.0);
  EXPECT_EQ(rec->cw_y, 1.0);
  ExpectNear(rec->rot_drag, {0.05, 0.05, 0.025}, 1e-12, "rot drag");
  // All three points lie at z = -0.5, so the plane they span is square to the z axis. Each is
  // compared by index, which fixes their order as well.
  ExpectNear(rec->touchdown[0], {0, -3, -0.5}, 1e-12, "touchdown 1");
  ExpectNear(rec->touchdown[1], {-2, 1, -0.5}, 1e-12, "touchdown 2");
  ExpectNear(rec->touchdown[2], {2, 1, -0.5}, 1e-12, "touchdown 3");
  VECTOR3 eye;
  cap->GetCameraOffset(eye);
  ExpectNear(eye, {0, 0, 0.1}, 1e-12, "camera");
}

TEST_F(CapsuleTest, NineMeshesInTableOrderWithTheirVisibility) {
  struct Row {
    const char *name;
    VECTOR3 offset;
    WORD visibility;
  };
  // A row's position is the mesh index, so inserting or reordering a mesh shifts every later row.
  const Row want[] = {
      {"ostrel1/ostrel1_capsule", {0, 0, 0}, 3},
      {"ostrel1/ostrel1_hatch", {0, -1.7, 0.3}, 3},
      {"ostrel1/ostrel1_trunk", {0, 0, -1.92}, 3},
      {"ostrel1/ostrel1_fairing1", {1.603, 0, -1.877}, 3},
      {"ostrel1/ostrel1_fairing2", {-1.603, 0, -1.877}, 3},
      {"ostrel1/ostrel1_nosecone", {0.01, 0, 2.805}, 3},
      {"ostrel1/ostrel1_chutes", {0, -1.16, 2.079}, 0},
      {"ostrel1/ostrel1_drogue", {0, -1.169, 2.096}, 0},
      {"ostrel1/ostrel1_screen", {0, -0.22, 0}, 2},
  };
  // These must be assertions that stop the test, because the loop below indexes nine slots and
  // would run past a shorter list.
  ASSERT_EQ(cap->GetMeshCount(), 9u);
  ASSERT_EQ(rec->meshes.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE("mesh " + std::to_string(i));
    const sim::MeshSlot &slot = rec->meshes[i];
    EXPECT_EQ(slot.name, want[i].name);
    ExpectNear(slot.offset, want[i].offset, 1e-12, "offset");
    EXPECT_EQ(slot.visibility, want[i].visibility);
    EXPECT_NE(slot.mesh, nullptr) << "mesh file did not load";
  }
  // Meshes 0 and 1 are the templates whose texture and material the entry
  // effects rewrite, so the slots must hold exactly those handles.
  EXPECT_EQ(rec->meshes[0].mesh, cap->capsule_mesh);
  EXPECT_EQ(rec->meshes[1].mesh, cap->hatch_mesh);

  ASSERT_NE(cap->charred_texture, nullptr);
  const auto *charred = static_cast<const sim::Texture *>(cap->charred_texture);
  EXPECT_EQ(charred->name, "ostrel1/OstrelCharred.dds");
  EXPECT_TRUE(charred->dynamic);
}

TEST_F(CapsuleTest, DockAndThreeParentPointsInHostOrder) {
  ASSERT_EQ(rec->docks.size(), 1u);
  EXPECT_EQ(cap->dock_port, rec->docks[0].get());
  ExpectNear(rec->docks[0]->pos, {0, 0.015, 2.48}, 1e-12, "dock pos");
  ExpectNear(rec->docks[0]->dir, {0, 0, 1}, 1e-12, "dock dir");
  ExpectNear(rec->docks[0]->rot, {0, 1, 0}, 1e-12, "dock rot");

  struct Row {
    const char *id;
    ATTACHMENTHANDLE handle;
    VECTOR3 pos, dir, rot;
  };
  // Each rot is perpendicular to its dir; for XS the products are -0.983965 * 0.178361 + 0.178361
  // * 0.983965 = 0. RV repeats the docking port's position and axes, so a change to one set needs
  // the same change in the other.
  const Row want[] = {
      {"LV", cap->launcher_attachment, {0, 0, -3.115}, {0, 0, -1}, {-0.1736, 0.9848, 0}},
      {"RV", cap->nose_attachment, {0, 0.015, 2.48}, {0, 0, 1}, {0, 1, 0}},
      {"XS", cap->grapple_attachment, {0, 1.643, 0.666}, {0, -0.983965, -0.178361}, {0, 0.178361, -0.983965}},
  };
  ASSERT_EQ(cap->AttachmentCount(true), 3u);
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].id);
    ATTACHMENTHANDLE h = cap->GetAttachmentHandle(true, i);
    ASSERT_NE(h, nullptr);
    // Matching the handle found by index with the instance's field ties both the creation order
    // and the field to the same point.
    EXPECT_EQ(h, want[i].handle);
    EXPECT_STREQ(cap->GetAttachmentId(h), want[i].id);
    const auto *a = static_cast<const sim::Attachment *>(h);
    EXPECT_TRUE(a->toparent);
    EXPECT_FALSE(a->loose);
    ExpectNear(a->pos, want[i].pos, 1e-12, "pos");
    ExpectNear(a->dir, want[i].dir, 1e-12, "dir");
    ExpectNear(a->rot, want[i].rot, 1e-12, "rot");
  }
}

TEST_F(CapsuleTest, ThreeDarkBeaconsShareOneLightPoint) {
  ASSERT_EQ(rec->beacons.size(), 3u);
  const double offsets[3] = {0.0, 0.33, 0.66};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("beacon " + std::to_string(i + 1));
    // The host keeps the records' addresses, so they must be the instance's own.
    const BEACONLIGHTSPEC *b = rec->beacons[i];
    EXPECT_EQ(b, &cap->beacons[i]);
    EXPECT_EQ(b->shape, 2u);
    // Addresses are compared here, not values: all three records point to one shared position and
    // one shared colour.
    EXPECT_EQ(b->pos, &ostrel1::beacon_position);
    EXPECT_EQ(b->col, &ostrel1::beacon_colour);
    EXPECT_EQ(b->size, 0.5);
    EXPECT_EQ(b->falloff, 0.5);
    EXPECT_EQ(b->period, 2.5);
    EXPECT_EQ(b->duration, 0.05);
    // With a period of 2.5 and a duration of 0.05, the offsets give three short flashes 0.33
    // apart, then a dark gap of 2.5 - 0.66 - 0.05 = 1.79.
    EXPECT_EQ(b->tofs, offsets[i]);
    EXPECT_FALSE(b->active);
  }
  // Checking the first record is enough, since the loop has shown that the others use the same
  // pointers.
  ExpectNear(*rec->beacons[0]->pos, {0.51, 0.93, 2.41}, 1e-12, "beacon position");
  ExpectNear(*rec->beacons[0]->col, {1, 1, 1}, 1e-12, "beacon colour");
}
