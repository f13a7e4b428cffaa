// The world: time and the step loop, bases, vessel classes and modules,
// vessel creation and deletion, vessel status, attachments.
#include "sim/world/world.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "sim/physics/matrix.h"
#include "sim/text.h"

namespace sim {

namespace {

World *g_current = nullptr;

// The host's own instance for a vessel whose class has no module; final, so
// deleting it through its exact type is sound without a virtual destructor.
class HostVessel final : public VESSEL3 {
 public:
  using VESSEL3::VESSEL3;
};

bool FileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A class or module name is outside input (a scenario line, a module's
// spawn call): it may only name something below the data folders.
void CheckClassName(const std::string &name) {
  if (name.empty()) throw HostError("vessel class name is empty");
  for (char c : name) {
    const bool ok =
        std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '/' || c == '-';
    if (c == '\\') throw HostError("vessel class name '" + name + "' contains a backslash");
    if (!ok)
      throw HostError("vessel class name '" + name + "' contains a character other than A-Z a-z 0-9 _ . / -");
  }
  if (name[0] == '/') throw HostError("vessel class name '" + name + "' is an absolute path");
  std::stringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") throw HostError("vessel class name '" + name + "' contains a '..' component");
    if (part.empty()) throw HostError("vessel class name '" + name + "' contains an empty path component");
  }
  if (name.back() == '/') throw HostError("vessel class name '" + name + "' ends in '/'");
}

// Reads a class definition file: "key = value" lines, '#' or ';' starts a
// comment. Keys are case-insensitive.
ClassDef ReadClassFile(const std::string &path, const std::string &class_name) {
  std::ifstream f(path);
  if (!f) throw HostError(path + ": cannot be read");
  ClassDef def;
  def.name = class_name;
  std::string raw;
  int line_no = 0;
  for (LineRead r; (r = ReadLine(f, raw)) != LineRead::kEnd;) {
    ++line_no;
    const std::string where = path + ":" + std::to_string(line_no) + ": ";
    if (r == LineRead::kTooLong) throw HostError(where + TooLongMessage());
    if (r == LineRead::kError) throw HostError(path + ": cannot be read: " + raw);
    std::string line = raw;
    const size_t cut = line.find_first_of("#;");
    if (cut != std::string::npos) line.erase(cut);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw HostError(where + "expected 'key = value'");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    const std::vector<std::string> w = Words(value);
    double n[9];
    // Exactly count numbers and nothing after them.
    auto numbers = [&](size_t count) { return w.size() == count && ReadNumbers(w, 0, count, n); };
    if (SameNoCase(key, "Module")) {
      if (value.empty()) throw HostError(where + "Module needs a module name");
      try {
        CheckClassName(value);
      } catch (const HostError &e) {
        throw HostError(where + "bad module name: " + e.what());
      }
      def.module = value;
    } else if (SameNoCase(key, "Mesh")) {
      if (value.empty()) throw HostError(where + "Mesh needs a mesh name");
      def.mesh = value;
    } else if (SameNoCase(key, "Size")) {
      if (!numbers(1) || n[0] <= 0)
        throw HostError(where + "Size needs one positive number");
      def.size = n[0];
    } else if (SameNoCase(key, "EmptyMass")) {
      if (!numbers(1) || n[0] <= 0)
        throw HostError(where + "EmptyMass needs one positive number (kg)");
      def.empty_mass = n[0];
    } else if (SameNoCase(key, "PMI")) {
      if (!numbers(3)) throw HostError(where + "PMI needs three numbers");
      def.pmi = {n[0], n[1], n[2]};
    } else if (SameNoCase(key, "CrossSections")) {
      if (!numbers(3))
        throw HostError(where + "CrossSections needs three numbers");
      def.cross_sections = {n[0], n[1], n[2]};
    } else if (SameNoCase(key, "CW")) {
      if (!numbers(1)) throw HostError(where + "CW needs one number");
      def.cw = n[0];
    } else if (SameNoCase(key, "Attachment")) {
      const std::string kind = w.empty() ? std::string() : w[0];
      ClassAttachmentDef a;
      if (SameNoCase(kind, "child"))
        a.toparent = false;
      else if (SameNoCase(kind, "parent"))
        a.toparent = true;
      else
        throw HostError(where + "Attachment starts with 'child' or 'parent'");
      if (w.size() != 11 || !ReadNumbers(w, 1, 9, n))
        throw HostError(where + "Attachment needs: child|parent x y z dx dy dz rx ry rz ID");
      const std::string &id = w[10];
      a.pos = {n[0], n[1], n[2]};
      a.dir = {n[3], n[4], n[5]};
      a.rot = {n[6], n[7], n[8]};
      if (length(a.dir) == 0 || length(a.rot) == 0)
        throw HostError(where + "Attachment direction and rotation must not be zero");
      a.id = id;
      def.attachments.push_back(a);
    } else {
      throw HostError(where + "unknown key '" + key + "'");
    }
  }
  return def;
}

// Builds an orthonormal frame from an attachment point's direction and
// rotation reference: columns rot, dir, and their componentwise cross.
MATRIX3 PointFrame(const VECTOR3 &dir_in, const VECTOR3 &rot_in) {
  const VECTOR3 d = unit(dir_in);
  VECTOR3 r = rot_in - d * dotp(rot_in, d);
  if (length(r) < 1e-12) {
    // A rotation reference along the direction: pick any perpendicular.
    r = std::fabs(d.x) < 0.9 ? crossp(d, VECTOR3{1, 0, 0}) : crossp(d, VECTOR3{0, 1, 0});
  }
  r = unit(r);
  const VECTOR3 t = crossp(r, d);
  return MATRIX3{r.x, d.x, t.x, r.y, d.y, t.y, r.z, d.z, t.z};
}

std::vector<HINSTANCE> &AnnouncedList() {
  static std::vector<HINSTANCE> list;
  return list;
}

}  // namespace

const std::vector<HINSTANCE> &AnnouncedLibraries() { return AnnouncedList(); }

}  // namespace sim

// The host's module glue: a library announces itself when it is mapped,
// which may be long before any world exists (test executables link the
// capsule library), so the announcement is kept for the process.
void InitLib(HINSTANCE hModule) {
  auto &list = sim::AnnouncedList();
  if (std::find(list.begin(), list.end(), hModule) == list.end()) list.push_back(hModule);
}

namespace sim {

// ---------------------------------------------------------------- world

namespace {
// An address inside the host library, to ask the loader where it lives.
void HostAnchor() {}
}  // namespace

std::string DefaultDataDir() {
  const char *env = std::getenv("OSTREL1_DATA_DIR");
  if (env != nullptr && *env != '\0') return env;
  // Found from where this library was loaded, never from a path fixed at
  // build time, so a build tree and an installed prefix work wherever they
  // are moved: a build keeps `data` beside the library, an install keeps
  // the data folder at a fixed place relative to its library folder.
  Dl_info info;
  std::string here = ".";
  if (dladdr(reinterpret_cast<void *>(&HostAnchor), &info) != 0 && info.dli_fname != nullptr) {
    const std::string lib = info.dli_fname;
    const size_t slash = lib.rfind('/');
    if (slash != std::string::npos) here = lib.substr(0, slash);
  }
  struct stat st {};
  const std::string built = here + "/data";
  if (stat((built + "/Modules").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return built;
#ifdef OSTREL1_DATA_FROM_LIB
  std::string installed = here + "/" + OSTREL1_DATA_FROM_LIB;
  if (char *real = realpath(installed.c_str(), nullptr)) {
    installed = real;
    std::free(real);
  }
  return installed;
#else
  return built;
#endif
}

World::World(const WorldOptions &options)
    : options_(options), textures_(*this), meshes_(*this, textures_, options.parsed_meshes) {
  if (options_.data_dir.empty()) options_.data_dir = DefaultDataDir();
  modules_dir_ = options_.data_dir + "/Modules";
  config_dir_ = options_.data_dir + "/Config";
  meshes_dir_ = options_.data_dir + "/Meshes";
  textures_dir_ = options_.data_dir + "/Textures";
  if (!(options_.frame_dt > 0) || !std::isfinite(options_.frame_dt)) options_.frame_dt = 1.0 / 60.0;
  g_current = this;
}

World::~World() {
  // Nothing is deferred any more: every vessel goes now, children first
  // released so no record points into a freed one.
  ++callback_depth;
  for (auto &v : vessels_) {
    for (auto &a : v->attachments) {
      a->mate = nullptr;
      a->mate_vessel = nullptr;
    }
    v->attached_points = 0;
    v->parent_point = nullptr;
    for (auto &d : v->docks) d->mate = nullptr;
  }
  for (auto &v : vessels_) {
    if (v->visual) DestroyVisual(v.get());
    if (v->host_owned_iface) {
      delete static_cast<HostVessel *>(v->iface);
    } else if (v->module != nullptr && v->module->ovc_exit != nullptr && v->iface != nullptr) {
      v->module->ovc_exit(v->iface);
    }
    v->iface = nullptr;
  }
  vessels_.clear();
  index_.Clear();
  pending_deletions_.clear();
  for (auto &m : modules_)
    if (m->dl != nullptr) dlclose(m->dl);
  modules_.clear();
  if (g_current == this) g_current = nullptr;
}

World *World::Current() { return g_current; }

size_t World::WarningCount() const {
  return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), [](const HostMessage &m) {
    return m.level == HostMessage::kWarning;
  }));
}

const std::string &World::ModulesDir() const { return modules_dir_; }
const std::string &World::ConfigDir() const { return config_dir_; }
const std::string &World::MeshesDir() const { return meshes_dir_; }
const std::string &World::TexturesDir() const { return textures_dir_; }

// ---------------------------------------------------------------- time

double World::Step() {
  const double dt = options_.frame_dt * warp_;
  StepBy(dt);
  return dt;
}

void World::StepBy(double simdt) {
  if (!std::isfinite(simdt) || simdt < 0) {
    Warn("step of length " + std::to_string(simdt) + " s refused");
    return;
  }
  RunPreSteps(simdt);
  if (options_.physics) AdvancePhysics(*this, simdt);
  UpdateChildren();
  AdvanceNavigation(simdt);
  sim_time_ += simdt;
  RunPostSteps(simdt);
  ++steps_;
}

void World::RunPreSteps(double simdt) { RunStepCallbacks(simdt, &VESSEL2::clbkPreStep); }

void World::RunPostSteps(double simdt) { RunStepCallbacks(simdt, &VESSEL2::clbkPostStep); }

// Calls one step callback of every vessel alive when the step began. The list
// is taken into a buffer kept between steps, so a step allocates nothing once
// the vessel count is steady; a nested call finds the buffer taken and uses
// its own.
void World::RunStepCallbacks(double simdt, void (VESSEL2::*callback)(double, double, double)) {
  std::vector<Vessel *> snapshot;
  snapshot.swap(step_snapshot_);
  snapshot.clear();
  for (auto &v : vessels_) snapshot.push_back(v.get());
  const unsigned long erased_before = index_.removed();
  const double simt = sim_time_, now_mjd = mjd();
  for (Vessel *v : snapshot) {
    // A vessel deleted by an earlier callback of this round is skipped.
    if (index_.removed() != erased_before && FindVessel(static_cast<OBJHANDLE>(v)) == nullptr) continue;
    if (std::find(pending_deletions_.begin(), pending_deletions_.end(), v) != pending_deletions_.end())
      continue;
    VESSEL2 *cb = Callbacks(v);
    if (cb == nullptr) continue;
    // The callback's calls nearly all name its own vessel, which is alive:
    // its first lookup need not go to the hash.
    index_.Remember(v);
    ++callback_depth;
    (cb->*callback)(simt, simdt, now_mjd);
    --callback_depth;
    if (callback_depth == 0) FlushDeletions();
  }
  step_snapshot_.swap(snapshot);
}

// ---------------------------------------------------------------- bases

Base *World::AddBase(const std::string &name, double lat, double lon, double elevation) {
  auto b = std::make_unique<Base>();
  b->name = name;
  b->lat = lat;
  b->lon = lon;
  b->elevation = elevation;
  planet_.bases.push_back(std::move(b));
  return planet_.bases.back().get();
}

// Base names match without regard to case, as people type them; an exact
// match wins over a case-insensitive one.
Base *World::FindBase(const std::string &name) const {
  for (auto &b : planet_.bases)
    if (b->name == name) return b.get();
  for (auto &b : planet_.bases)
    if (SameNoCase(b->name, name)) return b.get();
  return nullptr;
}

// ---------------------------------------------------------------- classes and modules

ClassDef World::ResolveClass(const std::string &class_name) const {
  CheckClassName(class_name);
  std::string cfg;
  cfg.reserve(ConfigDir().size() + class_name.size() + 13);
  cfg.append(ConfigDir()).append("/Vessels/").append(class_name).append(".cfg");
  FileStamp stamp;
  if (StampOf(cfg, stamp)) {
    auto it = class_files_.find(cfg);
    if (stamp.settled && it != class_files_.end() && it->second.stamp == stamp) return it->second.def;
    ClassDef def = ReadClassFile(cfg, class_name);
    class_files_[cfg] = CachedClass{stamp, def};
    return def;
  }
  if (FileExists(ModulesDir() + "/" + class_name + ".so")) {
    ClassDef def;
    def.name = class_name;
    def.module = class_name;
    return def;
  }
  throw HostError("unknown vessel class '" + class_name + "'");
}

Module *World::LoadModule(const std::string &module_name) {
  for (auto &m : modules_)
    if (m->name == module_name) return m.get();
  CheckClassName(module_name);
  const std::string path = ModulesDir() + "/" + module_name + ".so";
  if (!FileExists(path)) throw HostError("module '" + module_name + "' not found (" + path + ")");
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *err = dlerror();
    throw HostError("module '" + module_name +
                    "' cannot be loaded: " + (err != nullptr ? err : "unknown error"));
  }
  auto m = std::make_unique<Module>();
  m->name = module_name;
  m->path = path;
  m->dl = dl;
  m->ovc_init = reinterpret_cast<OvcInitFunc>(dlsym(dl, "ovcInit"));
  m->ovc_exit = reinterpret_cast<OvcExitFunc>(dlsym(dl, "ovcExit"));
  m->module_date = reinterpret_cast<ModuleDateFunc>(dlsym(dl, "ModuleDate"));
  m->get_module_version = reinterpret_cast<GetModuleVersionFunc>(dlsym(dl, "GetModuleVersion"));
  if (m->ovc_init == nullptr) {
    dlclose(dl);
    throw HostError("module '" + module_name + "' (" + path + ") exports no ovcInit");
  }
  if (m->ovc_exit == nullptr)
    Warn("module '" + module_name + "' exports no ovcExit; its instances are not freed");
  // The library announces its own base address; a library that was already
  // mapped (linked into the executable) announced it at start-up.
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(m->ovc_init), &info) != 0) m->instance = info.dli_fbase;
  const auto &announced = AnnouncedLibraries();
  m->init_lib_seen = std::find(announced.begin(), announced.end(), m->instance) != announced.end();
  if (m->get_module_version != nullptr) m->version = m->get_module_version();
  if (m->module_date != nullptr) {
    const char *d = m->module_date();
    if (d != nullptr) m->date.assign(d, strnlen(d, 64));
  }
  Info("module '" + module_name + "' loaded from " + m->path +
       (m->get_module_version != nullptr ? ", version " + std::to_string(m->version) : std::string()) +
       (m->date.empty() ? std::string() : ", built " + m->date));
  modules_.push_back(std::move(m));
  return modules_.back().get();
}

// ---------------------------------------------------------------- vessels

Vessel *World::NewVesselRecord(const std::string &name, const std::string &class_name) {
  // A name in use gets a suffix, so that every vessel stays reachable by
  // its name.
  const std::string unique = index_.UniqueName(name);
  if (unique != name) Info("vessel name '" + name + "' in use; the new vessel is '" + unique + "'");
  auto v = std::make_unique<Vessel>();
  v->name = unique;
  v->class_name = class_name;
  ReserveLikeLast(*v);
  // Until a status says otherwise: at rest over 0 N 0 E on the datum,
  // moving with the ground.
  v->pos_G = SurfacePoint(0, 0, 0);
  v->vel_G = AtmosphereVelocity(v->pos_G);
  v->rot_VG = Transpose(HorizonFrame(v->pos_G));
  Vessel *raw = v.get();
  vessels_.push_back(std::move(v));
  index_.Add(raw);
  return raw;
}

void World::ReserveLikeLast(Vessel &v) const {
  auto it = set_up_sizes_.find(v.class_name);
  if (it == set_up_sizes_.end()) return;
  const SetUpSizes &n = it->second;
  v.meshes.reserve(n.meshes);
  v.propellants.reserve(n.propellants);
  v.thrusters.reserve(n.thrusters);
  v.groups.reserve(n.groups);
  v.exhausts.reserve(n.exhausts);
  v.streams.reserve(n.streams);
  v.drag_elements.reserve(n.drag_elements);
  v.airfoils.reserve(n.airfoils);
  v.docks.reserve(n.docks);
  v.attachments.reserve(n.attachments);
  v.beacons.reserve(n.beacons);
  v.animations.reserve(n.animations);
  v.animation_components.reserve(n.animation_components);
}

void World::NoteSetUpSizes(const Vessel &v) {
  SetUpSizes &n = set_up_sizes_[v.class_name];
  n.meshes = v.meshes.size();
  n.propellants = v.propellants.size();
  n.thrusters = v.thrusters.size();
  n.groups = v.groups.size();
  n.exhausts = v.exhausts.size();
  n.streams = v.streams.size();
  n.drag_elements = v.drag_elements.size();
  n.airfoils = v.airfoils.size();
  n.docks = v.docks.size();
  n.attachments = v.attachments.size();
  n.beacons = v.beacons.size();
  n.animations = v.animations.size();
  n.animation_components = v.animation_components.size();
}

void World::EraseRecord(Vessel *v) {
  index_.Remove(v);
  navigation_.erase(v);
  for (auto it = vessels_.begin(); it != vessels_.end(); ++it) {
    if (it->get() == v) {
      vessels_.erase(it);
      break;
    }
  }
}

void World::RunCreationCallbacks(Vessel *v, const std::vector<std::string> *lines) {
  VESSEL2 *cb = Callbacks(v);
  ++callback_depth;
  if (cb != nullptr) cb->clbkSetClassCaps(nullptr);
  v->set_up = true;
  if (lines != nullptr && cb != nullptr) {
    v->scenario_lines = *lines;
    v->scenario_cursor = 0;
    // The host's standard lines land in this status; it starts as the
    // vessel's present one so that a block without them changes nothing.
    VESSELSTATUS status;
    FillStatus(v, status);
    cb->clbkLoadStateEx(static_cast<FILEHANDLE>(v), &status);
    ApplyStatus(v, status);
  }
  --callback_depth;
}

Vessel *World::Create(const std::string &name, const std::string &class_name, const VESSELSTATUS *status,
                      const std::vector<std::string> *lines) {
  if (name.empty()) throw HostError("vessel name is empty");
  const ClassDef def = ResolveClass(class_name);
  Module *module = def.module.empty() ? nullptr : LoadModule(def.module);
  Vessel *v = NewVesselRecord(name, class_name);
  v->module = module;
  v->size = def.size;
  v->empty_mass = def.empty_mass;
  v->pmi = def.pmi;
  v->cross_sections = def.cross_sections;
  v->cw_z_pos = v->cw_z_neg = v->cw_x = v->cw_y = def.cw;
  ++callback_depth;
  if (module != nullptr) {
    v->iface = module->ovc_init(static_cast<OBJHANDLE>(v), v->flight_model);
  } else {
    v->iface = new HostVessel(static_cast<OBJHANDLE>(v), v->flight_model);
    v->host_owned_iface = true;
  }
  --callback_depth;
  if (v->iface == nullptr) {
    EraseRecord(v);
    throw HostError("module '" + def.module + "' gave no instance for vessel '" + name + "'");
  }
  // The class file's points come before the module's own, so the module's
  // numbering of its points is the same with or without a class file.
  for (const auto &a : def.attachments)
    v->iface->CreateAttachment(a.toparent, a.pos, a.dir, a.rot, a.id.c_str());
  if (module == nullptr && !def.mesh.empty()) v->iface->AddMesh(def.mesh.c_str());
  RunCreationCallbacks(v, lines);
  if (status != nullptr) ApplyStatus(v, *status);
  ++callback_depth;
  if (VESSEL2 *cb = Callbacks(v)) cb->clbkPostCreation();
  --callback_depth;
  NoteSetUpSizes(*v);
  if (callback_depth == 0) FlushDeletions();
  // Its own post-creation may have deleted it; the caller gets no handle then.
  if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr)
    throw HostError("vessel '" + name + "' was deleted while it was created");
  return v;
}

Vessel *World::CreateVessel(const std::string &name, const std::string &class_name,
                            const VESSELSTATUS &status) {
  return Create(name, class_name, &status, nullptr);
}

Vessel *World::CreateVesselFromLines(const std::string &name, const std::string &class_name,
                                     const std::vector<std::string> &lines) {
  return Create(name, class_name, nullptr, &lines);
}

bool World::DeleteVessel(Vessel *v) {
  if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr) return false;
  if (std::find(pending_deletions_.begin(), pending_deletions_.end(), v) != pending_deletions_.end())
    return true;
  pending_deletions_.push_back(v);
  Info("vessel '" + v->name + "' deleted");
  if (callback_depth == 0) FlushDeletions();
  return true;
}

void World::FlushDeletions() {
  while (!pending_deletions_.empty()) {
    Vessel *v = pending_deletions_.front();
    pending_deletions_.erase(pending_deletions_.begin());
    if (FindVessel(static_cast<OBJHANDLE>(v)) == nullptr) continue;
    // Release the children and let go of the parent first, so no record
    // keeps a pointer into this one.
    for (auto &a : v->attachments)
      if (!a->toparent && a->mate_vessel != nullptr) Detach(v, a.get(), 0.0);
    if (v->parent_point != nullptr && v->parent_point->mate_vessel != nullptr)
      Detach(v->parent_point->mate_vessel, v->parent_point->mate, 0.0);
    for (auto &other : vessels_)
      for (auto &d : other->docks)
        if (d->mate == v) d->mate = nullptr;
    for (auto &box : input_boxes_)
      if (box.opened_by == v) box.opened_by = nullptr;
    if (camera_target_ == static_cast<OBJHANDLE>(v)) camera_target_ = nullptr;
    ++callback_depth;
    if (v->visual) DestroyVisual(v);
    if (v->host_owned_iface) {
      delete static_cast<HostVessel *>(v->iface);
    } else if (v->module != nullptr && v->module->ovc_exit != nullptr && v->iface != nullptr) {
      v->module->ovc_exit(v->iface);
    }
    --callback_depth;
    v->iface = nullptr;
    EraseRecord(v);
  }
}

// ---------------------------------------------------------------- status

void World::FillStatus(const Vessel *v, VESSELSTATUS &status) const {
  status = VESSELSTATUS{};
  status.rbody = const_cast<Planet *>(&planet_);
  status.rpos = v->pos_G - planet_.pos;
  status.rvel = v->vel_G;  // the planet is at rest in the global frame
  status.vrot = v->omega_V;
  status.arot = EulerFromRotation(v->rot_VG);
  status.status = v->landed ? VESSEL_STATUS_LANDED : VESSEL_STATUS_FLYING;
  if (!v->propellants.empty() && v->propellants[0]->max_mass > 0)
    status.fuel = v->propellants[0]->mass / v->propellants[0]->max_mass;
  auto group_level = [&](THGROUP_TYPE type) {
    for (auto it = v->groups.rbegin(); it != v->groups.rend(); ++it) {
      if ((*it)->type != type) continue;
      if ((*it)->members.empty()) return 0.0;
      double sum = 0;
      for (const Thruster *t : (*it)->members) sum += t->level;
      return sum / static_cast<double>((*it)->members.size());
    }
    return 0.0;
  };
  status.eng_main = group_level(THGROUP_MAIN);
  status.eng_hovr = group_level(THGROUP_HOVER);
}

void World::ApplyStatus(Vessel *v, const VESSELSTATUS &status) {
  auto finite = [](const VECTOR3 &a) {
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
  };
  if (!finite(status.rpos) || !finite(status.rvel) || !finite(status.vrot) || !finite(status.arot)) {
    Warn("vessel '" + v->name + "': status with a non-finite value ignored");
    return;
  }
  // A landed vessel rests on the ground: a resting place far above it
  // (a damaged RPOS) would carry the vessel round with the planet's turn at
  // that height, millions of metres a second out in space.
  if (status.status == VESSEL_STATUS_LANDED) {
    const double height = length(status.rpos) - planet_.radius;
    if (!(height <= kMaxLandedHeight)) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "landed status %.1f km above the mean surface ignored (at most %.1f km)",
                    height / 1000.0, kMaxLandedHeight / 1000.0);
      Warn("vessel '" + v->name + "': " + buf);
      return;
    }
  }
  if (status.rbody != nullptr && status.rbody != static_cast<const void *>(&planet_))
    Warn("vessel '" + v->name + "': status relative to an unknown body taken relative to " + planet_.name);
  v->pos_G = planet_.pos + status.rpos;
  v->vel_G = status.rvel;
  v->omega_V = status.vrot;
  v->rot_VG = RotationFromEuler(status.arot);
  if (status.status == VESSEL_STATUS_LANDED) {
    double lat, lon, alt;
    GlobalToEquatorial(v->pos_G, lat, lon, alt);
    v->landed = true;
    v->landed_lat = lat;
    v->landed_lon = lon;
    v->vel_G = AtmosphereVelocity(v->pos_G);
    v->omega_V = {0, 0, 0};
  } else {
    v->landed = false;
  }
  // The engine levels are applied; the fuel fraction is not: a status is
  // often a copy of another vessel's (a part cast off), whose tank says
  // nothing about this one's. Propellant comes from the class and the
  // scenario.
  auto set_group = [&](THGROUP_TYPE type, double level) {
    if (!std::isfinite(level)) return;
    level = std::fmax(0.0, std::fmin(1.0, level));
    for (auto &g : v->groups)
      if (g->type == type)
        for (Thruster *t : g->members) t->level = level;
    if (level > 0) v->thrusters_idle = false;
  };
  set_group(THGROUP_MAIN, status.eng_main);
  set_group(THGROUP_HOVER, status.eng_hovr);
}

void World::PlaceVessel(Vessel *v, double lat, double lon, double alt, const VECTOR3 &ground_vel_horizon,
                        const MATRIX3 &vessel_to_horizon) {
  v->pos_G = SurfacePoint(lat, lon, alt);
  const MATRIX3 h = HorizonFrame(v->pos_G);
  v->vel_G = AtmosphereVelocity(v->pos_G) + tmul(h, ground_vel_horizon);
  v->rot_VG = MatMul(Transpose(h), vessel_to_horizon);
  v->omega_V = {0, 0, 0};
  v->landed = false;
  UpdateChildren();
}

void World::LandVessel(Vessel *v, double lat, double lon, double heading) {
  // +z up, +y along the heading; the lowest touchdown point on the datum.
  double lowest = 0;
  for (const VECTOR3 &p : v->touchdown) lowest = std::fmin(lowest, p.z);
  const VECTOR3 z{0, 1, 0};
  const VECTOR3 y{std::sin(heading), 0, std::cos(heading)};
  const VECTOR3 x = crossp(y, z);
  const MATRIX3 att{x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
  PlaceVessel(v, lat, lon, -lowest, {0, 0, 0}, att);
  v->landed = true;
  v->landed_lat = lat;
  v->landed_lon = lon;
}

// ---------------------------------------------------------------- attachments

namespace {

bool Owns(const Vessel *v, const Attachment *a) {
  for (auto &p : v->attachments)
    if (p.get() == a) return true;
  return false;
}

// Velocity of a child's origin carried rigidly at a parent's point: the
// parent's velocity plus its rotation acting on the lever arm from the
// parent's origin, r x w in these left-handed components. The arm is taken
// in the parent's frame from the two points, not from the heliocentric
// positions, so it keeps its precision.
VECTOR3 CarriedVelocity(const Vessel &parent, const Attachment &parent_point, const Attachment &child_point) {
  const MATRIX3 child_to_parent = MatMul(PointFrame(parent_point.dir, parent_point.rot),
                                         Transpose(PointFrame(-child_point.dir, child_point.rot)));
  const VECTOR3 arm = parent_point.pos - mul(child_to_parent, child_point.pos);
  return parent.vel_G + mul(parent.rot_VG, crossp(arm, parent.omega_V));
}

}  // namespace

bool World::Attach(Vessel *parent, Attachment *parent_point, Vessel *child, Attachment *child_point) {
  if (parent == nullptr || child == nullptr || parent == child) return false;
  if (FindVessel(static_cast<OBJHANDLE>(parent)) == nullptr ||
      FindVessel(static_cast<OBJHANDLE>(child)) == nullptr)
    return false;
  if (parent_point == nullptr || !Owns(parent, parent_point) || parent_point->toparent) return false;
  if (child_point == nullptr || !Owns(child, child_point) || !child_point->toparent) return false;
  if (parent_point->mate_vessel != nullptr || child_point->mate_vessel != nullptr) return false;
  if (child->parent_point != nullptr) return false;
  // No cycles: the child may not be an ancestor of the parent.
  for (const Vessel *a = parent; a != nullptr;) {
    if (a == child) return false;
    a = a->parent_point != nullptr ? a->parent_point->mate_vessel : nullptr;
  }
  parent_point->mate = child_point;
  parent_point->mate_vessel = child;
  child_point->mate = parent_point;
  child_point->mate_vessel = parent;
  ++parent->attached_points;
  ++child->attached_points;
  child->parent_point = child_point;
  ++hanging_;
  child->landed = false;
  UpdateChildren();
  return true;
}

bool World::Detach(Vessel *parent, Attachment *parent_point, double vel) {
  if (parent == nullptr || FindVessel(static_cast<OBJHANDLE>(parent)) == nullptr) return false;
  if (parent_point == nullptr || !Owns(parent, parent_point) || parent_point->toparent) return false;
  Vessel *child = parent_point->mate_vessel;
  if (child == nullptr) return false;
  Attachment *child_point = parent_point->mate;
  if (!std::isfinite(vel)) vel = 0;
  // Released where it hangs, with the motion it had there (the parent's
  // velocity and the turn of its lever arm) plus the push along the
  // parent's attachment direction.
  if (child_point != nullptr) {
    child->vel_G = CarriedVelocity(*parent, *parent_point, *child_point);
  } else {
    child->vel_G = parent->vel_G;
  }
  child->vel_G += mul(parent->rot_VG, unit(parent_point->dir)) * vel;
  parent_point->mate = nullptr;
  parent_point->mate_vessel = nullptr;
  --parent->attached_points;
  if (child_point != nullptr) {
    child_point->mate = nullptr;
    child_point->mate_vessel = nullptr;
    --child->attached_points;
  }
  child->parent_point = nullptr;
  --hanging_;
  return true;
}

void World::UpdateChildren() {
  // Most steps of most worlds have nothing attached; the walk over every
  // vessel below is then not worth its cost.
  if (hanging_ == 0) return;
  bool any = false;
  for (const auto &v : vessels_)
    if (v->parent_point != nullptr) {
      any = true;
      break;
    }
  if (!any) return;
  // Parents before children: repeat over the chain depth (attachment trees
  // are shallow), each pass placing children of already placed parents.
  std::vector<Vessel *> order;
  std::vector<Vessel *> roots;
  for (auto &v : vessels_)
    if (v->parent_point == nullptr) roots.push_back(v.get());
  std::vector<Vessel *> frontier = roots;
  while (!frontier.empty()) {
    std::vector<Vessel *> next;
    for (Vessel *p : frontier) {
      for (auto &a : p->attachments) {
        if (a->toparent || a->mate_vessel == nullptr || a->mate == nullptr) continue;
        Vessel *c = a->mate_vessel;
        const Attachment *cp = a->mate;
        // Child point frame: its direction reversed, its rotation aligned.
        const MATRIX3 bp = PointFrame(a->dir, a->rot);
        const MATRIX3 bc = PointFrame(-cp->dir, cp->rot);
        const MATRIX3 child_to_parent = MatMul(bp, Transpose(bc));
        c->rot_VG = MatMul(p->rot_VG, child_to_parent);
        const VECTOR3 point = p->pos_G + mul(p->rot_VG, a->pos);
        c->pos_G = point - mul(c->rot_VG, cp->pos);
        c->vel_G = CarriedVelocity(*p, *a, *cp);
        c->omega_V = tmul(child_to_parent, p->omega_V);
        c->landed = false;
        next.push_back(c);
      }
    }
    frontier.swap(next);
  }
}

// ---------------------------------------------------------------- handles

Vessel *Rec(OBJHANDLE h) {
  World *w = World::Current();
  return w != nullptr ? w->FindVessel(h) : nullptr;
}

Vessel *Rec(const VESSEL *v) { return v != nullptr ? Rec(v->GetHandle()) : nullptr; }

VESSEL2 *Callbacks(Vessel *v) {
  if (v == nullptr || v->iface == nullptr || v->iface->Version() < 1) return nullptr;
  return static_cast<VESSEL2 *>(v->iface);
}

}  // namespace sim
