// The host's meshes, textures and visuals: OBJ/MTL indexing, name refusal,
// mesh slots, texture headers and registration, blit clipping, and material
// writes reaching a visual's device copy.
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "host/oapi.h"
#include "module/ostrel1_capsule.h"
#include "sim/files/mesh.h"
#include "tests/test_host_mesh_fixture.h"

namespace {

using mesh_fixture::ScratchWorldTest;
namespace fs = std::filesystem;

// Materials are numbered in MTL order, so red is 0, plain 1, blue 2 and spare 3. Plain has no
// map_Kd, so a group using it must report texture 0. Spare is used by no group, which is how the
// tests reach a texture that is numbered last.
const char *kIndexMtl =
    "newmtl red\nKd 1 0 0\nmap_Kd fx/b.dds\n"
    "newmtl plain\nKd 0 1 0\nKe 0.5 0.25 0\nNs 12\n"
    "newmtl blue\nKd 0 0 1\nd 0.5\nmap_Kd fx/a.dds\n"
    "newmtl spare\nmap_Kd fx/c.dds\n";
// Groups use the materials out of MTL order, so texture numbering by first
// use differs from MTL order; the last face uses negative indices.
const char *kIndexObj =
    "# fixture\nmtllib idx.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "g first\nusemtl blue\nf 1 2 3\n"
    "g second\nusemtl plain\nf 1/1 3/2/3 4//1\n"
    "o third\nusemtl red\nf -4 -3 -1\n"
    "g empty\n";

// Both groups hold the same triangle and no library is named, so this mesh loads without any
// material or texture file. Its only group indices are 0 and 1, which the animation test relies on
// when it asks for group 5.
const char *kTwoGroups = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3\ng b\nf 1 2 3\n";

class HostMeshTest : public ScratchWorldTest {
 protected:
  void SetUp() override {
    ScratchWorldTest::SetUp();
    Write("Meshes/fx/idx.mtl", kIndexMtl);
    Write("Meshes/fx/idx.obj", kIndexObj);
    Write("Meshes/fx/two.obj", kTwoGroups);
    // The two textures differ in width and height, so mixing them up would show. fx/c.dds is
    // deliberately not written, since the third texture of idx.obj has to be one that is missing.
    WriteDds("Textures/fx/a.dds", 32, 16);
    WriteDds("Textures/fx/b.dds", 8, 64);
  }
};

TEST_F(HostMeshTest, ObjGroupsMaterialsAndTexturesAreNumberedAsTheHostPromises) {
  sim::MeshTemplate *m = world->meshes().Load("fx/idx");
  ASSERT_NE(m, nullptr) << Messages();
  ASSERT_EQ(m->groups.size(), 4u);
  const char *names[] = {"first", "second", "third", "empty"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m->groups[i].name, names[i]);

  ASSERT_EQ(m->materials.size(), 4u);
  EXPECT_EQ(m->material_names[2], "blue");
  EXPECT_FLOAT_EQ(m->materials[1].emissive.r, 0.5f);
  EXPECT_FLOAT_EQ(m->materials[1].emissive.g, 0.25f);
  EXPECT_FLOAT_EQ(m->materials[1].power, 12.0f);
  EXPECT_FLOAT_EQ(m->materials[2].diffuse.a, 0.5f);

  // The two indices count differently: material is a zero-based index into materials, while
  // texture is one-based with 0 meaning no texture.
  struct Expect {
    int material, texture;
    std::vector<VECTOR3> vertices;
  };
  // In the second group only the number before the first slash picks a position, so 1/1 3/2/3 4//1
  // gives vertices 1, 3 and 4. In the third, negative numbers count back from the latest of four
  // vertices: -4 is 1, -3 is 2 and -1 is 4. Blue is used first and gets texture 1, red comes later
  // and gets 2.
  const Expect want[] = {{2, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                         {1, 0, {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
                         {0, 2, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}}};
  // The loop stops before the fourth group, which has a name but no faces, vertices or usemtl line
  // to compare.
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(names[g]);
    EXPECT_EQ(m->groups[g].material, want[g].material);
    EXPECT_EQ(m->groups[g].texture, want[g].texture);
    ASSERT_EQ(m->groups[g].vertices.size(), want[g].vertices.size());
    for (size_t k = 0; k < want[g].vertices.size(); ++k) {
      EXPECT_EQ(m->groups[g].vertices[k].x, want[g].vertices[k].x);
      EXPECT_EQ(m->groups[g].vertices[k].y, want[g].vertices[k].y);
      EXPECT_EQ(m->groups[g].vertices[k].z, want[g].vertices[k].z);
    }
    ASSERT_EQ(m->groups[g].faces.size(), 1u);
  }

  // Texture 1 is the first one a group uses (blue's), 2 the next, then the
  // unused one; its file is missing, which keeps its number with no surface.
  ASSERT_EQ(m->textures.size(), 3u);
  ASSERT_NE(m->textures[0], nullptr);
  ASSERT_NE(m->textures[1], nullptr);
  EXPECT_EQ(m->textures[0]->name, "fx/a.dds");
  EXPECT_EQ(m->textures[1]->name, "fx/b.dds");
  EXPECT_EQ(m->textures[2], nullptr);
  EXPECT_TRUE(HasMessage("fx/c.dds"));

  // The texture lookup is one-based, so handle 1 is textures[0], and both 0 and 4 lie outside the
  // three that exist. The material lookup below is zero-based, so 3 is the last of four and 4 is
  // already out of range.
  EXPECT_EQ(oapiGetTextureHandle(m, 1), m->textures[0]);
  EXPECT_EQ(oapiGetTextureHandle(m, 2), m->textures[1]);
  EXPECT_EQ(oapiGetTextureHandle(m, 0), nullptr);
  EXPECT_EQ(oapiGetTextureHandle(m, 4), nullptr);
  EXPECT_EQ(oapiMeshMaterial(m, 3), &m->materials[3]);
  EXPECT_EQ(oapiMeshMaterial(m, 4), nullptr);
  // A mesh handle is an untyped pointer, so the compiler accepts the address of an int. The
  // lookups must recognise that it is no mesh and return null rather than read through it.
  int not_a_mesh = 0;
  EXPECT_EQ(oapiMeshMaterial(&not_a_mesh, 0), nullptr);
  EXPECT_EQ(oapiGetTextureHandle(&not_a_mesh, 1), nullptr);

  EXPECT_EQ(world->meshes().Load("fx/idx"), m) << "the template is parsed once and cached";

  // A second library continues the material numbering.
  Write("Meshes/fx/more.mtl", "newmtl extra\nKd 0.5 0.5 0.5\n");
  // idx.mtl supplies materials 0 to 3, so extra from the second library becomes 4. The file has no
  // g or o line, and its face therefore lands in a group named "default".
  Write("Meshes/fx/twolibs.obj",
        "mtllib idx.mtl\nmtllib more.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl extra\nf 1 2 3\n");
  sim::MeshTemplate *two = world->meshes().Load("fx/twolibs");
  ASSERT_NE(two, nullptr) << Messages();
  ASSERT_EQ(two->materials.size(), 5u);
  EXPECT_EQ(two->material_names[4], "extra");
  ASSERT_EQ(two->groups.size(), 1u);
  EXPECT_EQ(two->groups[0].name, "default");
  EXPECT_EQ(two->groups[0].material, 4);
}

// Each case writes one broken OBJ file, loads it, and looks for its where text among the messages.
// A failed load has to return null and also name the place of the fault.
TEST_F(HostMeshTest, MalformedFilesFailWithFileAndLine) {
  struct Case {
    const char *name;
    std::string obj;
    const char *where;
  };
  // The second line holds over 5000 characters, past the 4096 limit. The endlessmtl case pulls
  // this file in, and the message must then name the library and its line, not the OBJ that refers
  // to it.
  Write("Meshes/fx/long.mtl", "newmtl a\nKd 1 1 1 " + std::string(5000, '1') + "\n");
  const Case cases[] = {
      {"endless", "v 0 0 0\n# " + std::string(5000, 'x') + "\n", "endless.obj:2: line longer than 4096 bytes"},
      {"endlessmtl", "mtllib long.mtl\n", "long.mtl:2: line longer than"},
      {"empty", "", "empty.obj: no groups or faces"},
      {"badnum", "v 0 0 0\nv 1 x 0\n", "badnum.obj:2"},
      {"huge", "v 1e999 0 0\n", "huge.obj:1"},
      {"range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "range.obj:4"},
      {"zero", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "zero.obj:4"},
      {"short", "v 0 0 0\nv 1 0 0\nf 1 2\n", "short.obj:3"},
      {"nomtl", "mtllib idx.mtl\nusemtl nosuch\n", "nomtl.obj:2"},
      {"switch", "mtllib idx.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl red\nf 1 2 3\nusemtl blue\n",
       "switch.obj:8"},
      {"escape", "mtllib ../../idx.mtl\n", "escape.obj:1"},
      {"nolib", "mtllib none.mtl\n", "none.mtl"},
      {"folderlib", "mtllib .\n", ":1: cannot be read: Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Write(std::string("Meshes/fx/") + c.name + ".obj", c.obj);
    // Messages pile up in the world, so they are emptied for each case. Otherwise text left by an
    // earlier case could satisfy the check below.
    world->messages().clear();
    EXPECT_EQ(world->meshes().Load(std::string("fx/") + c.name), nullptr);
    EXPECT_TRUE(HasMessage(c.where)) << Messages();
  }
}

TEST_F(HostMeshTest, NamesLeavingTheDataFolderAreRefused) {
  // A real file outside the mesh folder that a traversal would reach.
  Write("Config/leak.obj", kTwoGroups);
  Write("Config/leak.dds", std::string(128, 'x'));
  // These cover an empty name, an absolute path, a drive letter and climbs out of the folder.
  // "fx/../../Config/leak" goes down one level and up two, so it ends beside Meshes, and the
  // backslash form spells the same route. Each name goes through the mesh and texture loaders as
  // well as the oapi calls, and each must leave a message.
  const char *bad[] = {
      "", "/etc/passwd", "../Config/leak", "fx/../../Config/leak", "fx\\..\\..\\Config\\leak", "C:/leak"};
  for (const char *name : bad) {
    SCOPED_TRACE(name);
    world->messages().clear();
    EXPECT_EQ(world->meshes().Load(name), nullptr);
    EXPECT_EQ(oapiLoadMesh(name), nullptr);
    EXPECT_EQ(world->textures().Load(name, false), nullptr);
    EXPECT_EQ(oapiRegisterExhaustTexture(name), nullptr);
    EXPECT_FALSE(world->messages().empty());
  }
  // A null name is checked apart from the list, because the loops there also build strings from
  // the name, which a null pointer does not allow.
  EXPECT_EQ(oapiLoadMesh(nullptr), nullptr);
  EXPECT_EQ(oapiLoadTexture(nullptr), nullptr);

  // A loaded mesh is found again by a name taken as given: the cache holds
  // checked names, and the check gives each name it passes back unchanged
  // when asked again.
  Write("Meshes/fx/two.obj", kTwoGroups);
  sim::MeshTemplate *two = world->meshes().Load("fx/two");
  ASSERT_NE(two, nullptr) << Messages();
  // The backslash spelling must return the very same pointer, which shows that names are brought
  // to one form before the cache is searched.
  EXPECT_EQ(world->meshes().Load("fx\\two"), two);
  const char *names[] = {"fx/two", "fx\\two", "fx/../two", "fx/..", "../fx/two", "..x/two", "fx/.two",
                         "fx//two",  "/fx/two",   "C:two",     "a",     "",          "fx/two/"};
  for (const char *n : names) {
    SCOPED_TRACE(n);
    // An empty result means the name was refused, and there is nothing more to ask. For an
    // accepted name, checking the result a second time must change nothing; if it did, a cached
    // mesh could not be found by its own stored name.
    const std::string clean = sim::CheckDataName(n, nullptr);
    if (!clean.empty()) {
      EXPECT_EQ(sim::CheckDataName(clean, nullptr), clean);
    }
  }
  // The explicit length of 7 keeps the zero byte and the two letters after it in the string;
  // without it the string would end at "fx/t". Such a name has to be refused whole, since C file
  // calls would stop reading it at the zero.
  EXPECT_EQ(sim::CheckDataName(std::string("fx/t\0wo", 7), nullptr), "");
  EXPECT_EQ(world->meshes().Load("fx/two"), two);
}

// Vessel code addresses its meshes by the index AddMesh returned. So a failed load or a null
// handle still takes a slot, and a deletion leaves its slot behind; otherwise the later meshes
// would shift to other numbers.
TEST_F(HostMeshTest, MeshSlotsKeepTheirIndices) {
  sim::Vessel *v = Bare("slots");
  ASSERT_NE(v, nullptr) << Messages();
  VESSEL *vi = v->iface;
  const VECTOR3 ofs{1, 2, 3};
  MESHHANDLE own = oapiLoadMesh("fx/two");
  ASSERT_NE(own, nullptr);

  EXPECT_EQ(vi->AddMesh("fx/two"), 0u);
  EXPECT_EQ(vi->AddMesh(own, &ofs), 1u);
  world->messages().clear();
  EXPECT_EQ(vi->AddMesh("fx/missing"), 2u);
  EXPECT_TRUE(HasMessage("fx/missing")) << Messages();
  world->messages().clear();
  // The cast selects the handle overload. A bare nullptr would fit the name overload equally well
  // and the call would not compile.
  EXPECT_EQ(vi->AddMesh(static_cast<MESHHANDLE>(nullptr)), 3u);
  EXPECT_TRUE(HasMessage("mesh 3")) << Messages();
  EXPECT_EQ(vi->AddMesh("fx/two", &ofs), 4u);

  EXPECT_EQ(v->meshes[0].mesh, v->meshes[4].mesh) << "added by name: the cached template";
  EXPECT_EQ(v->meshes[1].mesh, own) << "added by handle: that template";
  EXPECT_NE(v->meshes[1].mesh, v->meshes[0].mesh);
  EXPECT_EQ(v->meshes[2].mesh, nullptr);
  EXPECT_EQ(v->meshes[1].offset.z, 3.0);
  EXPECT_EQ(v->meshes[0].offset.z, 0.0);

  EXPECT_TRUE(vi->DelMesh(1));
  // Slot 1 is already deleted and slot 5 is one past the end at this point, so both calls must
  // report that they removed nothing.
  EXPECT_FALSE(vi->DelMesh(1));
  EXPECT_FALSE(vi->DelMesh(5));
  EXPECT_EQ(vi->GetMeshCount(), 5u) << "deleted slots still count";
  // The new mesh goes to the end as slot 5 even though slot 1 is free. Reusing slot 1 would give
  // an old index a new meaning.
  EXPECT_EQ(vi->AddMesh("fx/two"), 5u);
  EXPECT_EQ(v->meshes[4].mesh, v->meshes[0].mesh);

  struct Vis {
    UINT idx;
    WORD mode;
    bool ok;
  };
  EXPECT_EQ(v->meshes[0].visibility, MESHVIS_EXTERNAL);
  // Slots 0 to 5 exist here. Slot 1 is refused because it was deleted and 9 because it is out of
  // range.
  for (const Vis &c : {Vis{0, MESHVIS_ALWAYS, true}, Vis{4, MESHVIS_NEVER, true},
                       Vis{1, MESHVIS_ALWAYS, false}, Vis{9, MESHVIS_ALWAYS, false}}) {
    SCOPED_TRACE(c.idx);
    EXPECT_EQ(vi->SetMeshVisibilityMode(c.idx, c.mode), c.ok);
    if (c.ok) {
      EXPECT_EQ(v->meshes[c.idx].visibility, c.mode);
    }
  }
}

// oapiLoadMesh hands out a separate template on each call, unlike Load on the mesh store, which
// returns the cached one. An edit through one handle must therefore show neither in the other
// handle nor in the cache.
TEST_F(HostMeshTest, LoadedTemplatesAreTheCallersOwn) {
  MESHHANDLE a = oapiLoadMesh("fx/idx");
  MESHHANDLE b = oapiLoadMesh("fx/idx");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  EXPECT_TRUE(world->meshes().Owns(a));
  oapiMeshMaterial(a, 1)->emissive.r = 0.9f;
  EXPECT_FLOAT_EQ(oapiMeshMaterial(b, 1)->emissive.r, 0.5f);
  EXPECT_FLOAT_EQ(world->meshes().Load("fx/idx")->materials[1].emissive.r, 0.5f);

  // The textures must be separate too. Texture 1 is the 32 by 16 fx/a.dds in both meshes, held as
  // two different surfaces.
  SURFHANDLE ta = oapiGetTextureHandle(a, 1), tb = oapiGetTextureHandle(b, 1);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(ta, tb);
  WriteDds("Textures/fx/big.dds", 64, 64);
  SURFHANDLE big = oapiLoadTexture("fx/big.dds");
  // The 64 by 64 blit is clipped to the 32 by 16 target and covers all of it, so the target's
  // content becomes the source's name. The copy in the other mesh still shows its own file.
  oapiBlt(ta, big, 0, 0, 0, 0, 64, 64);
  EXPECT_EQ(static_cast<sim::Texture *>(ta)->content, "fx/big.dds");
  EXPECT_EQ(static_cast<sim::Texture *>(tb)->content, "fx/a.dds");
}

// Each flight builds a world of its own and reads its mesh files anew, so
// any change to a file or its library shows in the next world, whatever the
// file times say. A driver that makes many worlds over unchanging files
// hands them one MeshParses: the later worlds then share the first parse,
// each with textures of its own.
TEST_F(HostMeshTest, LaterWorldsReadMeshesAnewUnlessGivenParses) {
  // Declared outside the lambda so that it outlives each world built from it; the worlds come and
  // go while the parses stay.
  sim::MeshParses parses;
  // Replaces the fixture's world with a new one over the same folder. The old world is destroyed
  // first, so a template pointer from an earlier call must not be followed after the next call.
  auto fresh_world = [&](sim::MeshParses *given) {
    world.reset();
    sim::WorldOptions options;
    options.data_dir = root_.string();
    options.physics = false;
    options.parsed_meshes = given;
    world = std::make_unique<sim::World>(options);
    sim::MeshTemplate *m = world->meshes().Load("fx/kept");
    // This has to be EXPECT rather than ASSERT, because a fatal assertion returns without a value
    // and the lambda returns a pointer. The callers check for null themselves.
    EXPECT_NE(m, nullptr) << Messages();
    return m;
  };
  const std::string obj = "mtllib kept.mtl\nv 1 0 0\nv 0 1 0\nv 0 0 1\nusemtl m\nf 1 2 3\n";
  // One time stamp, taken once, is put on every file written below, so a reader that compared file
  // times would see no change at all.
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(100);
  auto write = [&](const std::string &rel, const std::string &text) {
    Write(rel, text);
    fs::last_write_time(root_ / rel, when);  // same sizes and times: only the contents differ
  };
  write("Meshes/fx/kept.mtl", "newmtl m\nKd 1 0 0\nmap_Kd fx/a.dds\n");
  write("Meshes/fx/kept.obj", obj);

  sim::MeshTemplate *first = fresh_world(&parses);
  ASSERT_NE(first, nullptr);
  // Only the address is kept. It is compared with the next world's vertices after the first world
  // is gone, and it is never read through.
  const VECTOR3 *shared = first->groups[0].vertices.begin();
  sim::MeshTemplate *again = fresh_world(&parses);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->groups[0].vertices.begin(), shared) << "a kept parse is not parsed again";
  ASSERT_EQ(again->textures.size(), 1u);
  ASSERT_NE(again->textures[0], nullptr);
  EXPECT_TRUE(world->textures().Owns(again->textures[0])) << "textures are the new world's own";
  EXPECT_EQ(again->textures[0]->width, 32);

  // The text replaces the file, and vertex_x and red are what a new world must then read. The
  // changes build on each other, so each row describes both files as they stand by then.
  struct Change {
    const char *what;
    const char *file;
    std::string text;
    double vertex_x;
    float red;
  };
  std::string moved = obj, moved_again = obj;
  // The mtllib line takes 16 characters with its newline, then come "v" and a space, so index 18
  // is the x of the first vertex. Swapping one digit for another turns 1 into 7 and leaves the
  // file size unchanged.
  moved[18] = '7';
  moved_again[18] = '8';
  // Rewriting the library leaves x at 7 and takes red from 1 to 0. The last row restores the mesh,
  // so x is 1 again, but red stays 0 because the library is not put back.
  const Change changes[] = {
      {"mesh rewritten", "Meshes/fx/kept.obj", moved, 7, 1},
      {"library rewritten", "Meshes/fx/kept.mtl", "newmtl m\nKd 0 0 0\nmap_Kd fx/a.dds\n", 7, 0},
      {"rewritten again", "Meshes/fx/kept.obj", moved_again, 8, 0},
      {"back as it was", "Meshes/fx/kept.obj", obj, 1, 0},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    write(c.file, c.text);
    // With no parses given, the new world has to read both files from disk.
    sim::MeshTemplate *m = fresh_world(nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->groups[0].vertices[0].x, c.vertex_x);
    EXPECT_EQ(m->materials[0].diffuse.r, c.red);
  }
}

TEST_F(HostMeshTest, AnimationGroupsMissingFromTheirMeshAreReported) {
  // Static storage keeps the groups and both transforms alive for as long as a vessel may point at
  // them. on0 addresses groups 1 and 5 of mesh 0, and on1 starts one element further on, so it
  // addresses only group 5 of mesh 1.
  static UINT groups[] = {1, 5};
  static MGROUP_TRANSLATE on0(0, groups, 2, {0, 0, 1});
  static MGROUP_TRANSLATE on1(1, groups + 1, 1, {0, 0, 1});

  // Mesh there first: reported when the component is added.
  sim::Vessel *v = Bare("first");
  ASSERT_NE(v, nullptr) << Messages();
  v->iface->AddMesh("fx/two");
  const UINT anim = v->iface->CreateAnimation(0);
  world->messages().clear();
  EXPECT_NE(v->iface->AddAnimationComponent(anim, 0, 1, &on0), nullptr);
  // Exactly one message is expected: group 1 exists in fx/two and must pass in silence, so only
  // group 5 is reported.
  ASSERT_EQ(world->messages().size(), 1u) << Messages();
  const std::string &m = world->messages()[0].text;
  for (const char *part : {"group 5", "mesh 0", "fx/two", "animation 0"})
    EXPECT_NE(m.find(part), std::string::npos) << m;

  // Animation first (as the capsule does): reported when the mesh arrives
  // at the index it names, and not for a mesh at another index.
  sim::Vessel *w = Bare("second");
  ASSERT_NE(w, nullptr);
  w->iface->CreateAnimation(0);
  world->messages().clear();
  // The component names mesh 1, and the vessel has no meshes yet, so there is nothing to check it
  // against. The first AddMesh below fills slot 0 and must stay quiet; the second fills slot 1 and
  // brings the report.
  w->iface->AddAnimationComponent(0, 0, 1, &on1);
  EXPECT_TRUE(world->messages().empty()) << Messages();
  w->iface->AddMesh("fx/two");
  EXPECT_TRUE(world->messages().empty()) << Messages();
  w->iface->AddMesh("fx/two");
  EXPECT_TRUE(HasMessage("group 5")) << Messages();
}

// Covers the path from a DDS header to a surface's size, then damages one header field at a time
// to see that each fault yields null and a message naming the file.
TEST_F(HostMeshTest, TextureSizesComeFromTheFileHeader) {
  WriteDds("Textures/fx/wide.dds", 96, 32);
  sim::Texture *t = world->textures().Load("fx/wide.dds", true);
  ASSERT_NE(t, nullptr) << Messages();
  EXPECT_EQ(t->width, 96);
  EXPECT_EQ(t->height, 32);
  EXPECT_TRUE(t->dynamic);
  EXPECT_TRUE(t->file_found);
  EXPECT_EQ(t->content, "fx/wide.dds");
  EXPECT_NE(world->textures().Load("fx/wide.dds", true), t) << "each load is a surface of its own";

  struct Shipped {
    const char *name;
    int size;
  };
  for (const Shipped &s :
       {Shipped{"ostrel1/ostrel1_capsule.dds", 256}, Shipped{"ostrel1/ostrel1_hatch.dds", 128},
        Shipped{"ostrel1/OstrelCharred.dds", 256}}) {
    SCOPED_TRACE(s.name);
    sim::Texture *st = world->textures().Load(s.name, false);
    ASSERT_NE(st, nullptr) << Messages();
    EXPECT_EQ(st->width, s.size);
    EXPECT_EQ(st->height, s.size);
  }

  // A DDS file opens with a four-byte magic and a 124-byte header, 128 bytes in all, with numbers
  // stored low byte first. This is the smallest file that gets past the header checks, and each
  // bad variant below differs from it in one respect.
  std::string good(128, '\0');
  good.replace(0, 4, "DDS ");
  good[4] = 124;
  good[12] = 4;  // height 4
  good[16] = 4;  // width 4
  struct Bad {
    const char *name;
    std::string bytes;
  };
  std::string no_width = good, wrong_size = good, too_wide = good, magic = good;
  no_width[16] = 0;
  wrong_size[4] = 100;
  // Byte 17 is the second byte of the width, worth 256 each: 0x50 is 80, so the width becomes 80 *
  // 256 + 4.
  too_wide[17] = static_cast<char>(0x50);  // 20484 px
  magic[0] = 'X';
  const Bad bad[] = {{"short", good.substr(0, 60)}, {"magic", magic},      {"hdrsize", wrong_size},
                     {"nowidth", no_width},         {"toowide", too_wide}, {"empty", ""}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    Write(std::string("Textures/fx/") + b.name + ".dds", b.bytes);
    world->messages().clear();
    EXPECT_EQ(world->textures().Load(std::string("fx/") + b.name + ".dds", false), nullptr);
    EXPECT_TRUE(HasMessage(std::string(b.name) + ".dds")) << Messages();
  }
  EXPECT_EQ(world->textures().Load("fx/none.dds", false), nullptr);
  EXPECT_TRUE(HasMessage("fx/none.dds"));
}

// Every load looks at the folder as it is now: a file that appears later in
// the world's life is found, one rewritten is read again, one removed is
// missing, and a name differing from the file's in case still finds it.
TEST_F(HostMeshTest, TextureLoadsSeeTheFolderAsItIsNow) {
  // The miss must not be remembered, because the same name has to succeed as soon as the file has
  // been written.
  EXPECT_EQ(world->textures().Load("fx/late.dds", false), nullptr);
  WriteDds("Textures/fx/late.dds", 16, 8);
  sim::Texture *t = world->textures().Load("fx/late.dds", false);
  ASSERT_NE(t, nullptr) << Messages();
  EXPECT_EQ(t->width, 16);
  WriteDds("Textures/fx/late.dds", 32, 64);
  t = world->textures().Load("fx/late.dds", false);
  ASSERT_NE(t, nullptr) << Messages();
  EXPECT_EQ(t->width, 32);
  EXPECT_EQ(t->height, 64);
  t = world->textures().Load("FX/Late.DDS", false);
  ASSERT_NE(t, nullptr) << Messages();
  EXPECT_EQ(t->width, 32);
  fs::remove(root_ / "Textures/fx/late.dds");
  world->messages().clear();
  EXPECT_EQ(world->textures().Load("fx/late.dds", false), nullptr);
  EXPECT_TRUE(HasMessage("fx/late.dds")) << Messages();
}

// Registration differs from Load: a name without a file still yields a handle, marked by
// file_found being false and a width of 0. Names are given without the .dds ending.
TEST_F(HostMeshTest, RegisteredTexturesResolveWithOrWithoutAFile) {
  struct Case {
    const char *name;
    bool found;
    int width;
  };
  const Case cases[] = {{"Exhaust2", true, 64},
                        {"Contrail3", true, 64},
                        {"contrail3", true, 64},  // the file is Contrail3.dds
                        {"ostrel1/Ostrel_atrcs", true, 64},
                        {"ostrel1/reentry_contrail", true, 64},
                        {"NoSuchTexture", false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SURFHANDLE h = oapiRegisterExhaustTexture(c.name);
    ASSERT_NE(h, nullptr);
    auto *t = static_cast<sim::Texture *>(h);
    EXPECT_EQ(t->file_found, c.found);
    EXPECT_EQ(t->width, c.width);
    // The exhaust and particle calls must share one register, so the second returns the handle the
    // first created.
    EXPECT_EQ(oapiRegisterParticleTexture(c.name), h) << "one handle per name";
  }
}

TEST_F(HostMeshTest, BlitsAreClippedToBothSurfaces) {
  WriteDds("Textures/fx/tgt.dds", 64, 32);
  WriteDds("Textures/fx/src.dds", 128, 128);
  // All bits set means that no colour key applies. Zero is a real key, as the last case below
  // shows.
  const DWORD none = 0xFFFFFFFF;
  // The first six numbers are the blit as requested, and those starting with r are the rectangle
  // that must remain after clipping. whole says that the blit covers the entire target without a
  // colour key, which is when the target's content takes the source's name.
  struct Case {
    const char *what;
    int tx, ty, sx, sy, w, h;
    DWORD ck;
    bool drawn;
    int rtx, rty, rsx, rsy, rw, rh;
    bool whole;
  };
  // Clipping one side moves the other along. A target offset of -8, -4 drops 8 columns and 4 rows,
  // so the source starts at 8, 4 and 72 by 36 shrinks to 64 by 32. A source offset of -5 moves the
  // target start to 5 and leaves 59 columns. At source column 120 of 128 only 8 remain. The far
  // negative offset would start the source at column 2000000000, so nothing is drawn, and the
  // INT_MAX sizes must not overflow on the way.
  const Case cases[] = {
      {"oversized from the corner", 0, 0, 0, 0, 2048, 2048, none, true, 0, 0, 0, 0, 64, 32, true},
      {"inside", 10, 5, 3, 4, 20, 10, none, true, 10, 5, 3, 4, 20, 10, false},
      {"negative target offset", -8, -4, 0, 0, 72, 36, none, true, 0, 0, 8, 4, 64, 32, true},
      {"negative source offset", 0, 0, -5, 0, 64, 32, none, true, 5, 0, 0, 0, 59, 32, false},
      {"source edge", 0, 0, 120, 0, 64, 32, none, true, 0, 0, 120, 0, 8, 32, false},
      {"target corner", 60, 30, 0, 0, 10, 10, none, true, 60, 30, 0, 0, 4, 2, false},
      {"past the target", 64, 0, 0, 0, 10, 10, none, false, 0, 0, 0, 0, 0, 0, false},
      {"empty", 0, 0, 0, 0, 0, 5, none, false, 0, 0, 0, 0, 0, 0, false},
      {"far negative", -2000000000, 0, 0, 0, INT_MAX, 32, none, false, 0, 0, 0, 0, 0, 0, false},
      {"largest", 0, 0, 0, 0, INT_MAX, INT_MAX, none, true, 0, 0, 0, 0, 64, 32, true},
      {"colour key", 0, 0, 0, 0, 64, 32, 0, true, 0, 0, 0, 0, 64, 32, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each load is a surface of its own, so every case begins with an empty blit list and the
    // target's own file as content.
    sim::Texture *tgt = world->textures().Load("fx/tgt.dds", true);
    sim::Texture *src = world->textures().Load("fx/src.dds", false);
    ASSERT_NE(tgt, nullptr);
    ASSERT_NE(src, nullptr);
    oapiBlt(tgt, src, c.tx, c.ty, c.sx, c.sy, c.w, c.h, c.ck);
    ASSERT_EQ(tgt->blits.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      const sim::Texture::Blit &b = tgt->blits[0];
      EXPECT_EQ(b.src, src);
      EXPECT_EQ(b.tgtx, c.rtx);
      EXPECT_EQ(b.tgty, c.rty);
      EXPECT_EQ(b.srcx, c.rsx);
      EXPECT_EQ(b.srcy, c.rsy);
      EXPECT_EQ(b.w, c.rw);
      EXPECT_EQ(b.h, c.rh);
      EXPECT_EQ(b.colour_key, c.ck);
    }
    // A keyed blit may leave target pixels showing through, so the colour key case keeps the
    // target's name although its rectangle covers everything.
    EXPECT_EQ(tgt->content, c.whole ? "fx/src.dds" : "fx/tgt.dds");
  }

  sim::Texture *tgt = world->textures().Load("fx/tgt.dds", true);
  int not_a_surface = 0;
  // A foreign address or a null on either side must record nothing. The target is freshly loaded,
  // so its blit list would show any blit that got through.
  oapiBlt(tgt, &not_a_surface, 0, 0, 0, 0, 8, 8);
  oapiBlt(tgt, nullptr, 0, 0, 0, 0, 8, 8);
  oapiBlt(&not_a_surface, tgt, 0, 0, 0, 0, 8, 8);
  EXPECT_TRUE(tgt->blits.empty());
}

TEST_F(HostMeshTest, MaterialWritesReachTheVisualsCopyOnly) {
  sim::Vessel *v = Bare("vis");
  sim::Vessel *other = Bare("other");
  ASSERT_NE(v, nullptr) << Messages();
  VESSEL *vi = v->iface;
  vi->AddMesh("fx/idx");
  vi->AddMesh("fx/two");
  vi->AddMesh("fx/idx");
  // Deleting the middle slot before the visual exists checks that the visual keeps a place for it,
  // so that its mesh indices still match the vessel's.
  vi->DelMesh(1);

  sim::Visual *vis = world->CreateVisual(v);
  ASSERT_NE(vis, nullptr);
  EXPECT_EQ(world->CreateVisual(v), vis);
  sim::Visual *other_vis = world->CreateVisual(other);
  ASSERT_EQ(vis->meshes.size(), 3u);
  auto *dev0 = static_cast<sim::MeshTemplate *>(vi->GetDevMesh(vis, 0));
  ASSERT_NE(dev0, nullptr);
  EXPECT_NE(dev0, v->meshes[0].mesh);
  EXPECT_EQ(vi->GetDevMesh(vis, 1), nullptr) << "deleted slot";
  EXPECT_EQ(vi->GetDevMesh(vis, 3), nullptr);
  EXPECT_EQ(vi->GetDevMesh(other_vis, 0), nullptr) << "another vessel's visual";

  // Copied by value from the template, so only the emissive colour differs and the template itself
  // is not touched by the next line.
  MATERIAL glow = *oapiMeshMaterial(v->meshes[0].mesh, 1);
  glow.emissive = {0.7f, 0.2f, 0.0f, 1.0f};
  // A return of 0 means the material was written; the refusals below must return something else.
  // The mesh has materials 0 to 3, which makes 4 and -1 the nearest indices out of range.
  EXPECT_EQ(oapiSetMaterial(dev0, 1, &glow), 0);
  EXPECT_FLOAT_EQ(dev0->materials[1].emissive.r, 0.7f);
  EXPECT_FLOAT_EQ(v->meshes[0].mesh->materials[1].emissive.r, 0.5f) << "the template keeps its values";
  auto *dev2 = static_cast<sim::MeshTemplate *>(vi->GetDevMesh(vis, 2));
  EXPECT_FLOAT_EQ(dev2->materials[1].emissive.r, 0.5f) << "other copies of the same mesh keep theirs";
  EXPECT_NE(oapiSetMaterial(dev0, 4, &glow), 0);
  EXPECT_NE(oapiSetMaterial(dev0, -1, &glow), 0);
  EXPECT_NE(oapiSetMaterial(dev0, 1, nullptr), 0);
  EXPECT_NE(oapiSetMaterial(v->meshes[0].mesh, 1, &glow), 0) << "a template is no device mesh";

  // Slots added or deleted while the visual exists.
  EXPECT_EQ(vi->AddMesh("fx/two"), 3u);
  ASSERT_NE(vi->GetDevMesh(vis, 3), nullptr);
  EXPECT_TRUE(vi->DelMesh(2));
  EXPECT_EQ(vi->GetDevMesh(vis, 2), nullptr);

  world->DestroyVisual(v);
  EXPECT_EQ(v->visual, nullptr);
  // After DestroyVisual, dev0 is just an old address. The call must find that it names no live
  // device mesh before using it.
  EXPECT_NE(oapiSetMaterial(dev0, 1, &glow), 0) << "a handle kept past its visual";
}

// The capsule through the host's normal path: its meshes carry what its
// animations and entry effects address, the glow reaches the visual's copy
// and the charring reaches texture 1 of its own meshes only.
TEST_F(HostMeshTest, CapsuleGlowAndCharringReachItsOwnSurfaces) {
  VESSELSTATUS vs = testing_support::FlyingStatus(*world);
  sim::Vessel *a = world->CreateVessel("A", "ostrel1_capsule", vs);
  sim::Vessel *b = world->CreateVessel("B", "ostrel1_capsule", vs);
  ASSERT_NE(a, nullptr) << Messages();
  ASSERT_NE(b, nullptr) << Messages();
  EXPECT_FALSE(HasMessage("which has only")) << Messages();
  EXPECT_FALSE(HasMessage("failed to load")) << Messages();
  ostrel1_capsule *ca = testing_support::Capsule(a);
  ostrel1_capsule *cb = testing_support::Capsule(b);

  // This state is set before CreateVisual because the checks below expect the glow on the new copy
  // straight away. The level already equals its target and the time step is zero, so the glow has
  // no reason to drift from 0.5.
  ca->heatshield_charred = 1;  // only a charred shield glows
  ca->glow_level = 0.5;
  ca->glow_target = 0.5;
  ca->post_step_dt = 0;
  sim::Visual *vis = world->CreateVisual(a);
  ASSERT_NE(vis, nullptr);
  EXPECT_EQ(ca->capsule_devmesh, a->iface->GetDevMesh(vis, 0));
  auto *dev = static_cast<sim::MeshTemplate *>(ca->capsule_devmesh);
  ASSERT_NE(dev, nullptr);
  // Guards the reads of material 9 below, which need at least ten entries.
  ASSERT_GE(dev->materials.size(), 10u);
  EXPECT_FLOAT_EQ(dev->materials[9].emissive.r, 0.5f);
  // At this level green is a quarter of red, so the test checks the tint as well as the
  // brightness.
  EXPECT_FLOAT_EQ(dev->materials[9].emissive.g, 0.125f);

  ca->ApplyCharredTexture();
  for (MESHHANDLE m : {ca->capsule_mesh, ca->hatch_mesh}) {
    auto *t = static_cast<sim::Texture *>(oapiGetTextureHandle(m, 1));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->content, "ostrel1/OstrelCharred.dds");
  }
  // Both vessels were created from the same module and so use the same mesh files. A texture
  // shared between them would show the first capsule's charring here.
  for (MESHHANDLE m : {cb->capsule_mesh, cb->hatch_mesh}) {
    auto *t = static_cast<sim::Texture *>(oapiGetTextureHandle(m, 1));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->content, "ostrel1/OstrelCharred.dds") << "the other capsule is not charred";
  }
  world->DestroyVisual(a);
}

}  // namespace
