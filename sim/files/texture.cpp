// Textures: images from the texture folder (the host reads only their pixel
// size from the DDS header), registered exhaust and particle textures, and
// blits between surfaces.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/oapi.h"
#include "sim/files/stores.h"
#include "sim/text.h"
#include "sim/world/world.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

uint32_t Le32(const unsigned char *b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Reads width and height from a DDS file: "DDS " then a 124-byte header
// whose height and width are the third and fourth 32-bit words.
bool ReadDdsSize(const std::string &path, int &width, int &height, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  unsigned char head[128];
  in.read(reinterpret_cast<char *>(head), sizeof head);
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || head[0] != 'D' || head[1] != 'D' ||
      head[2] != 'S' || head[3] != ' ' || Le32(head + 4) != 124) {
    *error = path + ": not a DDS image (bad or short header)";
    return false;
  }
  const uint32_t h = Le32(head + 12), w = Le32(head + 16);
  // Larger than any surface a renderer would accept: a corrupt header.
  constexpr uint32_t kMaxSide = 16384;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
    *error = path + ": DDS size " + std::to_string(w) + " x " + std::to_string(h) + " out of range";
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// root/rel as the file-system library joins them (no separator is added
// after an empty root or one that ends in a separator).
std::string JoinPath(const std::string &root, const std::string &rel) {
  if (root.empty()) return rel;
  std::string path;
  path.reserve(root.size() + 1 + rel.size());
  path += root;
  if (path.back() != '/') path += '/';
  path += rel;
  return path;
}

// Finds root/rel, matching each component without regard to case when the
// exact name is not there: module texture names come from a host whose file
// system ignores case ("contrail3" and "Contrail3" name one file there).
std::string FindFileNoCase(const std::string &root, const std::string &rel) {
  std::error_code ec;
  fs::path exact = fs::path(root) / rel;
  if (fs::is_regular_file(exact, ec)) return exact.string();
  fs::path at(root);
  fs::path relp(rel);
  for (auto it = relp.begin(); it != relp.end(); ++it) {
    const std::string want = it->string();
    fs::path next;
    if (fs::exists(at / want, ec)) {
      next = at / want;
    } else {
      for (const auto &entry : fs::directory_iterator(at, ec)) {
        if (SameNoCase(entry.path().filename().string(), want)) {
          next = entry.path();
          break;
        }
      }
    }
    if (next.empty()) return "";
    at = next;
  }
  return fs::is_regular_file(at, ec) ? at.string() : "";
}

}  // namespace

Texture *TextureStore::Load(const std::string &name, bool dynamic) {
  std::string why;
  const std::string clean = CheckDataName(name, &why);
  if (clean.empty()) {
    world_.Warn("texture " + why);
    return nullptr;
  }
  // The file under its exact name is what nearly every call finds: one
  // stat answers both whether it is there and its stamp, without the
  // component walk that a name differing in case needs.
  const std::string &root = world_.TexturesDir();
  std::string path = JoinPath(root, clean);
  FileStamp stamp;
  bool stamped = StampOf(path, stamp);
  if (!stamped) {
    path = FindFileNoCase(root, clean);
    if (path.empty()) {
      world_.Warn("texture '" + name + "' not found in " + root);
      return nullptr;
    }
    stamped = StampOf(path, stamp);
  }
  auto t = std::make_unique<Texture>();
  auto cached = image_files_.find(path);
  if (stamped && stamp.settled && cached != image_files_.end() && cached->second.stamp == stamp) {
    t->width = cached->second.width;
    t->height = cached->second.height;
  } else {
    std::string error;
    if (!ReadDdsSize(path, t->width, t->height, &error)) {
      world_.Warn("texture '" + name + "' not loaded: " + error);
      return nullptr;
    }
    if (stamped) image_files_[path] = CachedImage{stamp, t->width, t->height};
  }
  t->name = clean;
  t->content = clean;
  t->dynamic = dynamic;
  t->file_found = true;
  return Keep(std::move(t));
}

Texture *TextureStore::Register(const std::string &name) {
  // Every vessel of a class registers the same names again; they are kept
  // by checked name, which the check gives back as it is.
  {
    auto known = registered_.find(name);
    if (known != registered_.end()) return known->second;
  }
  std::string why;
  const std::string clean = CheckDataName(name, &why);
  if (clean.empty()) {
    world_.Warn("texture " + why);
    return nullptr;
  }
  auto known = registered_.find(clean);
  if (known != registered_.end()) return known->second;
  auto t = std::make_unique<Texture>();
  t->name = clean;
  t->content = clean;
  t->registered = true;
  // Exhaust and particle names usually come without an extension; the
  // host's own textures need no file here, so a missing one is no error.
  std::string path = FindFileNoCase(world_.TexturesDir(), clean);
  if (path.empty()) path = FindFileNoCase(world_.TexturesDir(), clean + ".dds");
  std::string error;
  if (!path.empty()) {
    if (ReadDdsSize(path, t->width, t->height, &error))
      t->file_found = true;
    else
      world_.Warn("texture '" + name + "' registered without its image: " + error);
  }
  registered_.emplace(clean, t.get());
  return Keep(std::move(t));
}

Texture *TextureStore::CopyOf(const Texture &t) {
  auto own = std::make_unique<Texture>(t);
  own->blits.clear();
  return Keep(std::move(own));
}

Texture *TextureStore::Keep(std::unique_ptr<Texture> t) {
  handles_.insert(t.get());
  textures_.push_back(std::move(t));
  return textures_.back().get();
}

}  // namespace sim

SURFHANDLE oapiLoadTexture(const char *fname, bool dynamic) {
  sim::World *w = sim::World::Current();
  if (w == nullptr || fname == nullptr) return nullptr;
  return w->textures().Load(fname, dynamic);
}

SURFHANDLE oapiRegisterExhaustTexture(const char *name) {
  sim::World *w = sim::World::Current();
  if (w == nullptr || name == nullptr) return nullptr;
  return w->textures().Register(name);
}

SURFHANDLE oapiRegisterParticleTexture(const char *name) {
  sim::World *w = sim::World::Current();
  if (w == nullptr || name == nullptr) return nullptr;
  return w->textures().Register(name);
}

void oapiBlt(SURFHANDLE tgt, SURFHANDLE src, int tgtx, int tgty, int srcx, int srcy, int w, int h, DWORD ck) {
  sim::World *world = sim::World::Current();
  if (world == nullptr || !world->textures().Owns(tgt) || !world->textures().Owns(src)) return;
  auto *t = static_cast<sim::Texture *>(tgt);
  auto *s = static_cast<sim::Texture *>(src);
  // Clip in 64 bits: a region given as 2048 x 2048 from a corner, or one
  // with huge offsets, must not overflow on its way into the surfaces.
  long long tx = tgtx, ty = tgty, sx = srcx, sy = srcy, cw = w, ch = h;
  auto clip_low = [](long long &a, long long &b, long long &size) {
    const long long cut = std::max({0LL, -a, -b});
    a += cut;
    b += cut;
    size -= cut;
  };
  clip_low(tx, sx, cw);
  clip_low(ty, sy, ch);
  cw = std::min({cw, static_cast<long long>(t->width) - tx, static_cast<long long>(s->width) - sx});
  ch = std::min({ch, static_cast<long long>(t->height) - ty, static_cast<long long>(s->height) - sy});
  if (cw <= 0 || ch <= 0) return;
  t->blits.push_back({s, static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(sx),
                      static_cast<int>(sy), static_cast<int>(cw), static_cast<int>(ch), ck});
  // With a colour key some source pixels stay transparent, so only a blit
  // without one replaces the whole image.
  const bool whole = tx == 0 && ty == 0 && cw == t->width && ch == t->height;
  if (whole && ck == 0xFFFFFFFF) t->content = s->content;
}
