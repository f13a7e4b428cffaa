// Meshes: Wavefront OBJ + MTL files from the mesh folder, a world's loaded
// templates, and a vessel's mesh slots.
//
// Indexing, which the module's animations and material writes rely on:
// groups ("g" or "o" lines) in file order are the host's group indices;
// materials ("newmtl" in the MTL) in file order are material indices;
// textures (map_Kd) are numbered from 1 in the order groups first use them,
// then any texture no group uses, in MTL order.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include "host/oapi.h"
#include "host/vessel.h"
#include "sim/world/animation.h"
#include "sim/text.h"
#include "sim/files/mesh.h"
#include "sim/files/stores.h"
#include "sim/world/world.h"

namespace sim {

namespace {

struct MtlEntry {
  std::string name;
  MATERIAL mat;
  std::string texture;  // map_Kd, relative to the texture folder; "" none
};

MATERIAL DefaultMaterial() {
  MATERIAL m{};
  m.diffuse = {1, 1, 1, 1};
  m.ambient = {1, 1, 1, 1};
  m.specular = {0, 0, 0, 1};
  m.emissive = {0, 0, 0, 1};
  m.power = 0;
  return m;
}

COLOUR4 Colour(const double *c, float alpha) {
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), alpha};
}

// The statements of a mesh or material file, one a line: blank lines and
// '#' comments are skipped, every other line goes to `statement` trimmed and
// split into words, and it returns why it refuses the line ("" when it
// takes it). False at the first line that does not read or is refused,
// with *error "file:line: why".
template <typename Statement>
bool ReadStatements(const std::string &path, const char *what, std::string *error, Statement statement) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot open " + what;
    return false;
  }
  std::string line;
  int lineno = 0;
  for (LineRead r; (r = ReadLine(in, line)) != LineRead::kEnd;) {
    ++lineno;
    std::string why;
    if (r == LineRead::kTooLong) {
      why = TooLongMessage();
    } else if (r == LineRead::kError) {
      why = "cannot be read: " + line;
    } else {
      line = Trim(line);
      if (line.empty() || line[0] == '#') continue;
      why = statement(line, Words(line));
    }
    if (!why.empty()) {
      *error = path + ":" + std::to_string(lineno) + ": " + why;
      return false;
    }
  }
  return true;
}

// One statement of an MTL file; "" when taken, else why not.
std::string MtlStatement(const std::string &line, const std::vector<std::string> &ls, std::vector<MtlEntry> &out) {
  const std::string &key = ls[0];
  if (key == "newmtl") {
    std::string name = Trim(line.substr(6));
    if (name.empty()) return "newmtl without a name";
    out.push_back({name, DefaultMaterial(), ""});
    return "";
  }
  if (out.empty()) {
    // Statements before the first newmtl have nothing to describe.
    if (key == "Kd" || key == "Ka" || key == "Ks" || key == "Ke" || key == "Ns" || key == "d" || key == "map_Kd")
      return "'" + key + "' before any newmtl";
    return "";
  }
  MtlEntry &m = out.back();
  double c[3];
  if (key == "Kd" || key == "Ka" || key == "Ks" || key == "Ke") {
    if (!ReadNumbers(ls, 1, 3, c)) return "'" + key + "' needs three numbers";
    COLOUR4 &dst = key == "Kd"   ? m.mat.diffuse
                   : key == "Ka" ? m.mat.ambient
                   : key == "Ks" ? m.mat.specular
                                 : m.mat.emissive;
    dst = Colour(c, dst.a);
  } else if (key == "Ns") {
    if (!ReadNumbers(ls, 1, 1, c)) return "'Ns' needs a number";
    m.mat.power = static_cast<float>(c[0]);
  } else if (key == "d") {
    if (!ReadNumbers(ls, 1, 1, c)) return "'d' needs a number";
    m.mat.diffuse.a = static_cast<float>(c[0]);
  } else if (key == "map_Kd") {
    std::string tex = Trim(line.substr(6));
    if (tex.empty()) return "map_Kd without a file name";
    m.texture = tex;
  }
  // Other statements (illum, Ni, other maps) do not concern the host.
  return "";
}

// Parses an MTL file; false (with *error naming file and line) on a bad line.
bool ParseMtl(const std::string &path, std::vector<MtlEntry> &out, std::string *error) {
  return ReadStatements(path, "material library", error,
                        [&](const std::string &line, const std::vector<std::string> &ls) {
                          return MtlStatement(line, ls, out);
                        });
}

// Splits "a", "a/b", "a/b/c" or "a//c" and resolves the vertex index
// (1-based, negative counts back from the last vertex read).
bool FaceVertex(const std::string &tok, size_t nverts, size_t &index) {
  const std::string first = tok.substr(0, tok.find('/'));
  if (first.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long i = std::strtol(first.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || i == 0) return false;
  const long n = static_cast<long>(nverts);
  const long resolved = i > 0 ? i - 1 : n + i;
  if (resolved < 0 || resolved >= n) return false;
  index = static_cast<size_t>(resolved);
  return true;
}

std::string DirName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string CheckDataName(const std::string &raw, std::string *why) {
  std::string name = raw;
  std::replace(name.begin(), name.end(), '\\', '/');
  auto refuse = [&](const std::string &reason) {
    if (why != nullptr) *why = "'" + raw + "': " + reason;
    return std::string();
  };
  if (name.empty()) return refuse("empty name");
  if (name.find('\0') != std::string::npos) return refuse("name holds a NUL character");
  if (name[0] == '/' || (name.size() > 1 && name[1] == ':')) return refuse("absolute path refused");
  // Every '/'-separated part; a stream split here cost more than the rest
  // of loading a cached mesh, and every vessel creation checks its names.
  for (size_t start = 0; start < name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0)
      return refuse("'..' refused: names stay inside the data folder");
    start = end + 1;
  }
  return name;
}

namespace {

// An OBJ file read statement by statement into a parse.
class ObjReader {
 public:
  ObjReader(const std::string &name, const std::string &path) : path_(path), parsed_(std::make_unique<ParsedMesh>()) {
    parsed_->mesh.name = name;
  }

  // One statement; "" when taken, else why not.
  std::string Statement(const std::string &line, const std::vector<std::string> &ls) {
    const std::string &key = ls[0];
    if (key == "v") {
      double c[3];
      if (!ReadNumbers(ls, 1, 3, c)) return "vertex needs three numbers";
      verts_.push_back({c[0], c[1], c[2]});
    } else if (key == "g" || key == "o") {
      NewGroup(Trim(line.substr(1)));
    } else if (key == "mtllib") {
      return MaterialLibrary(Trim(line.substr(6)));
    } else if (key == "usemtl") {
      return UseMaterial(Trim(line.substr(6)));
    } else if (key == "f") {
      return Face(ls);
    }
    // vt, vn, s, l and other statements carry nothing the host keeps.
    return "";
  }

  // The parse once every line is read; null with the reason in *error.
  std::unique_ptr<ParsedMesh> Finish(std::string *error) {
    // An empty file, or one of some other format whose lines all read as
    // statements the host skips, gives no mesh at all.
    if (groups_.empty()) {
      *error = path_ + ": no groups or faces (empty, or not an OBJ mesh)";
      return nullptr;
    }
    parsed_->mesh.groups = SharedList<MeshGroup>(std::move(groups_));
    for (const MtlEntry &m : mtl_)
      if (!m.texture.empty() &&
          std::find(texture_order_.begin(), texture_order_.end(), m.texture) == texture_order_.end())
        texture_order_.push_back(m.texture);
    parsed_->texture_names = std::move(texture_order_);
    return std::move(parsed_);
  }

 private:
  void NewGroup(const std::string &gname) {
    MeshGroup g;
    g.name = gname;
    g.material = current_material_;
    groups_.push_back(std::move(g));
    remap_.emplace_back();
    group_has_faces_ = false;
  }

  // The 1-based texture index of a material's image, numbered by first use.
  int UseTexture(int material) {
    if (material < 0 || mtl_[material].texture.empty()) return 0;
    const std::string &t = mtl_[material].texture;
    auto it = std::find(texture_order_.begin(), texture_order_.end(), t);
    if (it == texture_order_.end()) {
      texture_order_.push_back(t);
      return static_cast<int>(texture_order_.size());
    }
    return static_cast<int>(it - texture_order_.begin()) + 1;
  }

  std::string MaterialLibrary(const std::string &lib) {
    std::string why;
    if (CheckDataName(lib, &why).empty()) return "mtllib " + why;
    const size_t first_new = mtl_.size();
    // The library's own error names its file and line; the mesh's line
    // that asked for it goes in front.
    std::string lib_error;
    if (!ParseMtl(DirName(path_) + "/" + lib, mtl_, &lib_error)) return "mtllib: " + lib_error;
    // A second library continues the numbering after the first.
    for (size_t i = first_new; i < mtl_.size(); ++i) {
      parsed_->mesh.materials.push_back(mtl_[i].mat);
      parsed_->mesh.material_names.push_back(mtl_[i].name);
    }
    return "";
  }

  std::string UseMaterial(const std::string &mname) {
    auto it = std::find_if(mtl_.begin(), mtl_.end(), [&](const MtlEntry &m) { return m.name == mname; });
    if (it == mtl_.end()) return "usemtl '" + mname + "': no such material in the library";
    current_material_ = static_cast<int>(it - mtl_.begin());
    if (groups_.empty()) return "";
    MeshGroup &g = groups_.back();
    if (!group_has_faces_) {
      g.material = current_material_;
    } else if (g.material != current_material_) {
      return "group '" + g.name + "' changes material after its first face; the host keeps one material per group";
    }
    return "";
  }

  std::string Face(const std::vector<std::string> &ls) {
    if (groups_.empty()) NewGroup("default");
    MeshGroup &g = groups_.back();
    std::vector<int> face;
    for (size_t t = 1; t < ls.size(); ++t) {
      const std::string &tok = ls[t];
      size_t vi = 0;
      if (!FaceVertex(tok, verts_.size(), vi)) return "face vertex '" + tok + "' names no vertex";
      auto &map = remap_.back();
      auto found = map.find(vi);
      if (found == map.end()) {
        found = map.emplace(vi, static_cast<int>(g.vertices.size())).first;
        g.vertices.push_back(verts_[vi]);
      }
      face.push_back(found->second);
    }
    if (face.size() < 3) return "face with fewer than three vertices";
    if (!group_has_faces_) {
      g.material = current_material_;
      g.texture = UseTexture(current_material_);
      group_has_faces_ = true;
    }
    g.faces.push_back(std::move(face));
    return "";
  }

  std::string path_;
  std::unique_ptr<ParsedMesh> parsed_;
  std::vector<MtlEntry> mtl_;
  std::vector<VECTOR3> verts_;
  // Built here and handed to the template as one list once complete: every
  // copy of the template shares it.
  std::vector<MeshGroup> groups_;
  // Per group: global vertex index -> index in the group's own vertex list.
  std::vector<std::map<size_t, int>> remap_;
  std::vector<std::string> texture_order_;  // by first use
  int current_material_ = -1;
  bool group_has_faces_ = false;
};

// Parses an OBJ file and its material libraries.
std::unique_ptr<ParsedMesh> ParseObj(const std::string &name, const std::string &path, std::string *error) {
  ObjReader reader(name, path);
  const bool read = ReadStatements(path, "mesh file", error,
                                   [&](const std::string &line, const std::vector<std::string> &ls) {
                                     return reader.Statement(line, ls);
                                   });
  return read ? reader.Finish(error) : nullptr;
}

// A world's own template from a parse: the shared vertex and face lists
// are not copied, and the textures are loaded through the world's store so
// they carry their pixel sizes and are surfaces of that world.
std::unique_ptr<MeshTemplate> WithTextures(TextureStore &textures, const ParsedMesh &parsed, const std::string &name) {
  auto mesh = std::make_unique<MeshTemplate>(parsed.mesh);
  mesh->name = name;
  for (const std::string &t : parsed.texture_names) {
    // A missing image leaves the index in place with a null surface, so the
    // numbering of the others does not shift.
    mesh->textures.push_back(textures.Load(t, false));
  }
  return mesh;
}

std::string MeshPath(const std::string &meshes_dir, const std::string &clean) {
  std::string path = meshes_dir + "/" + clean;
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".obj") != 0) path += ".obj";
  return path;
}

}  // namespace

std::unique_ptr<MeshTemplate> MeshStore::Read(const std::string &clean, std::string *error) {
  std::unique_ptr<ParsedMesh> parsed = ParseObj(clean, MeshPath(world_.MeshesDir(), clean), error);
  return parsed ? WithTextures(textures_, *parsed, clean) : nullptr;
}

std::shared_ptr<const ParsedMesh> MeshParses::Find(const std::string &path) const {
  auto it = kept_.find(path);
  return it != kept_.end() ? it->second : nullptr;
}

void MeshParses::Keep(const std::string &path, std::shared_ptr<const ParsedMesh> parsed) {
  kept_[path] = std::move(parsed);
}

std::unique_ptr<MeshTemplate> MeshStore::Parse(const std::string &clean, std::string *error) {
  MeshParses *parses = parses_;
  const std::string path = MeshPath(world_.MeshesDir(), clean);
  std::shared_ptr<const ParsedMesh> parsed = parses != nullptr ? parses->Find(path) : nullptr;
  if (!parsed) {
    parsed = ParseObj(clean, path, error);
    if (!parsed) return nullptr;
    if (parses != nullptr) parses->Keep(path, parsed);
  }
  return WithTextures(textures_, *parsed, clean);
}

MeshTemplate *MeshStore::Load(const std::string &name) {
  // Every vessel of a class asks for the same names again. The cache is
  // keyed by checked names, and the check gives a checked name back as it
  // is, so a name found there as given needs no checked copy.
  {
    auto it = loaded_.find(name);
    if (it != loaded_.end()) return it->second.get();
  }
  std::string why;
  const std::string clean = CheckDataName(name, &why);
  if (clean.empty()) {
    world_.Warn("mesh " + why);
    return nullptr;
  }
  auto it = loaded_.find(clean);
  if (it != loaded_.end()) return it->second.get();
  std::string error;
  std::unique_ptr<MeshTemplate> mesh = Parse(clean, &error);
  if (!mesh) {
    world_.Warn("mesh '" + name + "' not loaded: " + error);
    return nullptr;
  }
  MeshTemplate *raw = mesh.get();
  loaded_.emplace(clean, std::move(mesh));
  handles_.insert(raw);
  return raw;
}

MeshTemplate *MeshStore::LoadCopy(const std::string &name) {
  MeshTemplate *shared = Load(name);
  if (shared == nullptr) return nullptr;
  auto copy = std::make_unique<MeshTemplate>(*shared);
  // Surfaces of its own too: charring one vessel's texture must not char
  // another's.
  for (Texture *&t : copy->textures)
    if (t != nullptr) t = textures_.CopyOf(*t);
  handles_.insert(copy.get());
  copies_.push_back(std::move(copy));
  return copies_.back().get();
}

// Adds a slot to the vessel and brings an existing visual and the animation
// group checks up to date.
static UINT AddSlot(Vessel &v, MeshTemplate *mesh, std::string name, const VECTOR3 *ofs) {
  MeshSlot slot;
  slot.mesh = mesh;
  slot.name = std::move(name);
  if (ofs != nullptr) slot.offset = *ofs;
  v.meshes.push_back(std::move(slot));
  const UINT idx = static_cast<UINT>(v.meshes.size() - 1);
  if (v.visual) {
    v.visual->meshes.push_back(mesh != nullptr ? std::make_unique<MeshTemplate>(*mesh) : nullptr);
  }
  if (mesh != nullptr) CheckAnimationGroups(v, idx);
  return idx;
}

}  // namespace sim

MESHHANDLE oapiLoadMesh(const char *fname) {
  sim::World *w = sim::World::Current();
  if (w == nullptr || fname == nullptr) return nullptr;
  return w->meshes().LoadCopy(fname);
}

MATERIAL *oapiMeshMaterial(MESHHANDLE hMesh, DWORD idx) {
  sim::World *w = sim::World::Current();
  if (w == nullptr || !w->meshes().Owns(hMesh)) return nullptr;
  auto *mesh = static_cast<sim::MeshTemplate *>(hMesh);
  if (idx >= mesh->materials.size()) return nullptr;
  return &mesh->materials[idx];
}

SURFHANDLE oapiGetTextureHandle(MESHHANDLE hMesh, DWORD texidx) {
  sim::World *w = sim::World::Current();
  if (w == nullptr || !w->meshes().Owns(hMesh)) return nullptr;
  auto *mesh = static_cast<sim::MeshTemplate *>(hMesh);
  if (texidx < 1 || texidx > mesh->textures.size()) return nullptr;
  return mesh->textures[texidx - 1];
}

UINT VESSEL::AddMesh(MESHHANDLE hMesh, const VECTOR3 *ofs) const {
  sim::Vessel *v = sim::Rec(this);
  sim::World *w = sim::World::Current();
  if (v == nullptr || w == nullptr) return 0;
  sim::MeshTemplate *mesh = nullptr;
  if (w->meshes().Owns(hMesh)) {
    mesh = static_cast<sim::MeshTemplate *>(hMesh);
  } else {
    // Still takes its index so the numbering of later meshes holds.
    w->Warn("vessel '" + v->name + "': AddMesh with " + (hMesh == nullptr ? "a null" : "an unknown") +
               " mesh handle; mesh " + std::to_string(v->meshes.size()) + " stays empty");
  }
  return sim::AddSlot(*v, mesh, mesh != nullptr ? mesh->name : std::string(), ofs);
}

UINT VESSEL::AddMesh(const char *meshname, const VECTOR3 *ofs) const {
  sim::Vessel *v = sim::Rec(this);
  sim::World *w = sim::World::Current();
  if (v == nullptr || w == nullptr) return 0;
  std::string name = meshname != nullptr ? meshname : "";
  sim::MeshTemplate *mesh = w->meshes().Load(name);
  if (mesh == nullptr)
    w->Warn("vessel '" + v->name + "': mesh " + std::to_string(v->meshes.size()) + " '" + name +
               "' failed to load and stays empty");
  return sim::AddSlot(*v, mesh, std::move(name), ofs);
}

bool VESSEL::SetMeshVisibilityMode(UINT meshidx, WORD mode) const {
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr || meshidx >= v->meshes.size() || v->meshes[meshidx].deleted) return false;
  v->meshes[meshidx].visibility = mode;
  return true;
}

bool VESSEL::DelMesh(UINT idx, bool /*retain_anim*/) const {
  // Animations naming the slot stay defined either way: they are records of
  // the vessel, and with the slot gone they simply move nothing visible.
  sim::Vessel *v = sim::Rec(this);
  if (v == nullptr || idx >= v->meshes.size() || v->meshes[idx].deleted) return false;
  v->meshes[idx].deleted = true;
  v->meshes[idx].mesh = nullptr;
  if (v->visual && idx < v->visual->meshes.size()) v->visual->meshes[idx].reset();
  return true;
}

UINT VESSEL::GetMeshCount() const {
  // Slots, deleted ones included: indices never shift, so the count is one
  // past the highest index handed out.
  sim::Vessel *v = sim::Rec(this);
  return v == nullptr ? 0 : static_cast<UINT>(v->meshes.size());
}
