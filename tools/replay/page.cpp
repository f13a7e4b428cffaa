#include "tools/replay/page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "tools/flight/flight.h"
#include "sim/units.h"
#include "tools/flight/output_file.h"

#ifndef OSTREL1_THREE_DIR_DEFAULT
#define OSTREL1_THREE_DIR_DEFAULT "/usr/share/javascript/three"
#endif

namespace replay {
namespace {

using nlohmann::json;

using sim::kDegPerRad;

// Rounded to a number of decimals, so the page carries the digits that
// matter and not seventeen of them.
double Round(double v, int decimals) {
  if (!std::isfinite(v)) return 0;
  const double f = std::pow(10.0, decimals);
  const double r = std::round(v * f) / f;
  return r == 0 ? 0 : r;  // no "-0"
}

// A figure that may have no value (the bank of a capsule at rest in the
// air flow, a command not given): null then, which the page shows as "—".
json Figure(double v, int decimals) { return std::isfinite(v) ? json(Round(v, decimals)) : json(nullptr); }

json Vec(const double v[3], int decimals) {
  return json::array({Round(v[0], decimals), Round(v[1], decimals), Round(v[2], decimals)});
}

json Vec(const VECTOR3 &v, int decimals) {
  return json::array({Round(v.x, decimals), Round(v.y, decimals), Round(v.z, decimals)});
}

// HUD text is single-byte (the degree sign is 0xB0): Latin-1 into UTF-8.
std::string Latin1ToUtf8(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string EventKind(const std::string &text) {
  auto has = [&](const char *w) { return text.find(w) != std::string::npos; };
  if (has("touchdown")) return "touchdown";
  if (has("jettison")) return "jettison";
  if (has("charred")) return "charring";
  if (has("powered landing phase")) return "handover";
  if (has("burn start")) return "burn";
  if (text.rfind("crew:", 0) == 0) return "crew";
  if (text.rfind("vessel appeared", 0) == 0) return "part";
  return "info";
}

json MeshJson(const sim::MeshTemplate &m) {
  json groups = json::array();
  for (const sim::MeshGroup &g : m.groups) {
    json v = json::array(), f = json::array();
    for (const VECTOR3 &p : g.vertices) {
      v.push_back(Round(p.x, 4));
      v.push_back(Round(p.y, 4));
      v.push_back(Round(p.z, 4));
    }
    // Faces as triangle fans; the host keeps polygons as they were written.
    for (const std::vector<int> &face : g.faces)
      for (size_t k = 1; k + 1 < face.size(); ++k) {
        f.push_back(face[0]);
        f.push_back(face[k]);
        f.push_back(face[k + 1]);
      }
    groups.push_back({{"name", g.name}, {"mat", g.material}, {"tex", g.texture}, {"v", v}, {"f", f}});
  }
  json mats = json::array();
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const MATERIAL &mt = m.materials[i];
    mats.push_back({{"name", i < m.material_names.size() ? m.material_names[i] : ""},
                    {"kd", {Round(mt.diffuse.r, 3), Round(mt.diffuse.g, 3), Round(mt.diffuse.b, 3),
                            Round(mt.diffuse.a, 3)}},
                    {"ke", {Round(mt.emissive.r, 3), Round(mt.emissive.g, 3), Round(mt.emissive.b, 3)}},
                    {"ns", Round(mt.power, 1)}});
  }
  json tex = json::array();
  for (const sim::Texture *t : m.textures) tex.push_back(t != nullptr ? t->name : "");
  return {{"groups", groups}, {"materials", mats}, {"textures", tex}};
}

std::string Dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// What does not move of a vessel: its mesh slots, animation components,
// exhausts and particle streams.
void PutVesselParts(json &j, const VesselInfo &info) {
  json slots = json::array();
  for (const VesselInfo::Slot &s : info.slots) slots.push_back({{"mesh", s.mesh}, {"offset", Vec(s.offset, 4)}});
  json comps = json::array();
  for (const VesselInfo::Component &c : info.components) {
    json cj = {{"anim", c.animation}, {"parent", c.parent}, {"s0", c.state0}, {"s1", c.state1},
               {"type", c.type},      {"mesh", c.mesh},     {"groups", c.groups}};
    if (c.type == 1) {
      cj["ref"] = Vec(c.ref, 5);
      cj["axis"] = Vec(c.axis, 6);
      cj["angle"] = c.angle;
    } else if (c.type == 2) {
      cj["shift"] = Vec(c.shift, 5);
    }
    comps.push_back(cj);
  }
  json exhausts = json::array();
  for (const VesselInfo::Exhaust &e : info.exhausts)
    exhausts.push_back({{"th", e.thruster},
                        {"pos", Vec(e.pos, 4)},
                        {"dir", Vec(e.dir, 4)},
                        {"l", Round(e.length, 3)},
                        {"w", Round(e.width, 3)}});
  json streams = json::array();
  for (const VesselInfo::StreamInfo &s : info.streams)
    streams.push_back({{"kind", s.kind},
                       {"light", s.lighting},
                       {"pos", Vec(s.pos, 3)},
                       {"dir", Vec(s.dir, 3)},
                       {"size", Round(s.size, 3)},
                       {"life", Round(s.lifetime, 3)},
                       {"growth", Round(s.growth, 3)},
                       {"speed", Round(s.speed, 3)}});
  j["slots"] = slots;
  j["components"] = comps;
  j["exhausts"] = exhausts;
  j["streams"] = streams;
}

bool GlowChanged(const VesselState *prev, const VesselState &s) {
  if (prev == nullptr || prev->glow.size() != s.glow.size()) return true;
  for (size_t i = 0; i < s.glow.size(); ++i)
    if (prev->glow[i].slot != s.glow[i].slot || prev->glow[i].material != s.glow[i].material ||
        std::fabs(prev->glow[i].rgb[0] - s.glow[i].rgb[0]) > 1e-3f ||
        std::fabs(prev->glow[i].rgb[1] - s.glow[i].rgb[1]) > 1e-3f ||
        std::fabs(prev->glow[i].rgb[2] - s.glow[i].rgb[2]) > 1e-3f)
      return true;
  return false;
}

// A vessel's frames: time, position, velocity and attitude at every frame;
// animation states, thruster and stream levels, slot visibility, texture
// content and glow at the frames where they change (rounded as written),
// holding in between.
json VesselFrames(const Recorder &rec, int index) {
  json t = json::array(), p = json::array(), v = json::array(), q = json::array();
  json anim = json::array(), th = json::array(), st = json::array();
  json vis = json::array(), tex = json::array(), glow = json::array();
  const VesselState *prev = nullptr;
  for (const Frame &f : rec.frames()) {
    const VesselState *s = nullptr;
    for (const VesselState &x : f.vessels)
      if (x.vessel == index) s = &x;
    if (s == nullptr) continue;
    const size_t k = t.size();
    t.push_back(Round(f.time, 4));
    for (int i = 0; i < 3; ++i) p.push_back(Round(s->pos[i], 3));
    for (int i = 0; i < 3; ++i) v.push_back(Round(s->vel[i], 3));
    for (int i = 0; i < 4; ++i) q.push_back(Round(s->quat[i], 5));
    auto changes = [&](json &list, const std::vector<float> &now, int digits) {
      json values = json::array();
      for (float x : now) values.push_back(Round(x, digits));
      if (list.empty() || list.back()[1] != values) list.push_back({k, values});
    };
    changes(anim, s->anims, 4);
    changes(th, s->thrusters, 3);
    changes(st, s->streams, 3);
    if (prev == nullptr || prev->vis != s->vis) vis.push_back({k, s->vis});
    if (prev == nullptr || prev->textures != s->textures) {
      json names = json::array();
      for (uint16_t i : s->textures) names.push_back(rec.texture_names().at(i));
      tex.push_back({k, names});
    }
    if (GlowChanged(prev, *s)) {
      json g = json::array();
      for (const VesselState::Glow &x : s->glow)
        g.push_back({x.slot, x.material, Round(x.rgb[0], 3), Round(x.rgb[1], 3), Round(x.rgb[2], 3)});
      glow.push_back({k, g});
    }
    prev = s;
  }
  return {{"t", t},     {"p", p},   {"v", v},     {"q", q},     {"anim", anim},
          {"th", th},   {"st", st}, {"vis", vis}, {"tex", tex}, {"glow", glow}};
}

json VesselJson(const Recorder &rec, int index) {
  const VesselInfo &info = rec.vessels()[index];
  json j = {{"name", info.name}, {"class", info.class_name}, {"focus", info.focus}};
  PutVesselParts(j, info);
  j["frames"] = VesselFrames(rec, index);
  return j;
}

// The whole file in one read into a string of its size (three.js is over
// half a megabyte, and a stream copy of it cost more than the page's data).
// A file past kMaxThreeBytes (a device that never ends, named through
// OSTREL1_THREE_DIR) is refused at the cap.
constexpr std::streamoff kMaxThreeBytes = 64 << 20;
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  const auto too_large = [&path] { return ReplayError("'" + path + "' is larger than 64 MB; not three.js"); };
  const std::streamoff size = in.tellg();
  if (size <= 0) {
    // A size the stream cannot tell (a pipe): read it as it comes, up to the cap.
    in.clear();
    in.seekg(0);
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      text.append(buf, static_cast<size_t>(in.gcount()));
      if (static_cast<std::streamoff>(text.size()) > kMaxThreeBytes) throw too_large();
    }
    return text;
  }
  if (size > kMaxThreeBytes) throw too_large();
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(&text[0], size);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Whether the text holds "</script" in any mix of ASCII case, which would
// end the page's script element early. Looked for at each '<', without a
// lower-case copy of the whole text.
bool ContainsScriptEnd(const std::string &s) {
  static const char kEnd[] = "/script";
  const size_t n = sizeof kEnd - 1;
  for (size_t at = s.find('<'); at != std::string::npos; at = s.find('<', at + 1)) {
    if (s.size() - at - 1 < n) return false;
    size_t i = 0;
    while (i < n) {
      char c = s[at + 1 + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kEnd[i]) break;
      ++i;
    }
    if (i == n) return true;
  }
  return false;
}

std::string EscapeHtml(const std::string &s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Fills each marker of the template once, in one pass over the template
// alone, so nothing inserted (a vessel's name, three.js) is searched for
// markers in its turn. The page is given as its pieces in order, which
// point into the template and the values: three.js alone is most of a page,
// and is written from where it is kept rather than copied into one string.
using Piece = std::pair<const char *, size_t>;
std::vector<Piece> Fill(const std::string &tmpl, const std::vector<std::pair<std::string, const std::string *>> &values) {
  std::vector<Piece> out;
  size_t at = 0;
  std::vector<bool> used(values.size(), false);
  while (true) {
    size_t best = std::string::npos, which = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const size_t p = tmpl.find(values[i].first, at);
      if (p < best) {
        best = p;
        which = i;
      }
    }
    if (best == std::string::npos) break;
    out.emplace_back(tmpl.data() + at, best - at);
    out.emplace_back(values[which].second->data(), values[which].second->size());
    used[which] = true;
    at = best + values[which].first.size();
  }
  out.emplace_back(tmpl.data() + at, tmpl.size() - at);
  for (size_t i = 0; i < values.size(); ++i)
    if (!used[i]) throw ReplayError("replay page template lacks " + values[i].first);
  return out;
}

// The page's pieces, with what they point into held alongside.
struct Page {
  std::string three, title, data;
  std::vector<Piece> pieces;
};

Page MakePage(flight::Flight &f, const Recorder &rec, const PageOptions &options) {
  static const std::string tmpl = kPageTemplate, script = kPageScript;
  const std::string dir = ThreeDir(options);
  Page page;
  page.three = ReadFile(dir + "/three.min.js");
  if (page.three.empty())
    throw ReplayError("three.js not found at '" + dir +
                      "/three.min.js' (install Debian's libjs-three, or set OSTREL1_THREE_DIR)");
  if (ContainsScriptEnd(page.three)) throw ReplayError("'" + dir + "/three.min.js' cannot be embedded in a page");
  std::string title = options.title;
  if (title.empty()) title = f.vessel().valid ? f.vessel().name + " replay" : "replay";
  page.title = EscapeHtml(title);
  page.data = EscapeForScript(ReplayJson(f, rec));
  page.pieces = Fill(tmpl, {{"@@TITLE@@", &page.title},
                            {"@@THREE@@", &page.three},
                            {"@@SCRIPT@@", &script},
                            {"@@DATA@@", &page.data}});
  return page;
}

}  // namespace

std::string ThreeDir(const PageOptions &options) {
  if (!options.three_dir.empty()) return options.three_dir;
  const char *env = std::getenv("OSTREL1_THREE_DIR");
  if (env != nullptr && *env != '\0') return env;
  return OSTREL1_THREE_DIR_DEFAULT;
}

std::string EscapeForScript(const std::string &json_text) {
  // Copied in runs between the characters that change: most of the text
  // (the meshes, the frames) holds none of them.
  std::string out;
  out.reserve(json_text.size());
  // The runs are found with strcspn, which stops at a zero byte too (JSON
  // text has none, but such a byte is copied through as it is).
  const char *text = json_text.c_str();
  const size_t size = json_text.size();
  size_t at = 0;
  while (at < size) {
    const size_t p = at + std::strcspn(text + at, "<>&");
    if (p >= size) break;
    out.append(text + at, p - at);
    switch (text[p]) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += '\0';
    }
    at = p + 1;
  }
  if (at < size) out.append(text + at, size - at);
  return out;
}

namespace {

// The target, and the local frame the page draws in: the target, else the
// touchdown point, else the ground below where the flight ended.
void PutReference(json &j, json &notes, flight::Flight &f) {
  sim::World &w = f.world();
  const flight::FlightResult &r = f.result();
  double ref_lat = 0, ref_lon = 0, ref_elev = 0;
  std::string ref_kind;
  if (!r.target.name.empty()) {
    ref_lat = r.target.latitude_deg / kDegPerRad;
    ref_lon = r.target.longitude_deg / kDegPerRad;
    if (const sim::Base *b = w.FindBase(r.target.name)) ref_elev = b->elevation;
    ref_kind = "target";
    j["target"] = {{"name", r.target.name},
                   {"lat", r.target.latitude_deg},
                   {"lon", r.target.longitude_deg},
                   {"miss_m", Round(r.target.miss_distance, 3)}};
  } else {
    j["target"] = nullptr;
    if (r.touchdown.happened) {
      ref_lat = r.touchdown.latitude_deg / kDegPerRad;
      ref_lon = r.touchdown.longitude_deg / kDegPerRad;
      ref_kind = "touchdown";
      notes.push_back("No landing target was named in this flight: no target is marked, and the overview is "
                      "centred on the touchdown point.");
    } else if (f.vessel().valid) {
      double alt;
      w.GlobalToEquatorial(f.vessel().pos_G, ref_lat, ref_lon, alt);
      ref_kind = "end";
      notes.push_back("No landing target was named in this flight: no target is marked, and the overview is "
                      "centred below where the flight ended.");
    }
  }
  const MATRIX3 planet = w.PlanetRotation();
  const VECTOR3 c = w.planet().pos;
  const VECTOR3 g = w.SurfacePoint(ref_lat, ref_lon, ref_elev);
  const MATRIX3 hz = w.HorizonFrame(g);  // rows east, up, north in global axes
  const VECTOR3 east{hz.m11, hz.m12, hz.m13}, up{hz.m21, hz.m22, hz.m23}, north{hz.m31, hz.m32, hz.m33};
  j["reference"] = {{"kind", ref_kind},
                    {"lat", ref_lat * kDegPerRad},
                    {"lon", ref_lon * kDegPerRad},
                    {"origin", Vec(tmul(planet, g - c), 3)},
                    {"east", Vec(tmul(planet, east), 9)},
                    {"up", Vec(tmul(planet, up), 9)},
                    {"north", Vec(tmul(planet, north), 9)}};
}

void PutTouchdown(json &j, json &notes, flight::Flight &f, const Recorder &rec) {
  const flight::FlightResult &r = f.result();
  if (r.touchdown.happened) {
    j["touchdown"] = {{"t", Round(r.touchdown.time, 4)},
                      {"lat", r.touchdown.latitude_deg},
                      {"lon", r.touchdown.longitude_deg},
                      {"vs", Round(r.touchdown.vertical_speed, 3)},
                      {"hs", Round(r.touchdown.horizontal_speed, 3)},
                      {"tilt", Round(r.touchdown.tilt_deg, 2)}};
    return;
  }
  j["touchdown"] = nullptr;
  const double end = f.world().sim_time();
  const Figures *last = rec.frames().empty() ? nullptr : &rec.frames().back().figures;
  char text[256];
  if (last != nullptr && last->altitude > 100e3) {
    std::snprintf(text, sizeof text,
                  "The flight ended at %.0f s without touchdown, still %.0f km up at %.0f m/s (in orbit or "
                  "coasting): there is no touchdown to show.",
                  end, last->altitude / 1000, last->airspeed);
  } else {
    std::snprintf(text, sizeof text,
                  "The flight ended at %.0f s without touchdown (%.1f km up): there is no touchdown to show.", end,
                  last != nullptr ? last->altitude / 1000 : 0.0);
  }
  notes.push_back(text);
}

// The flown vessel's figures at every kept frame, and what the module's
// telemetry adds when it gives one.
json FiguresJson(const Recorder &rec, bool *telemetry_out) {
  json ft = json::array(), alt = json::array(), as = json::array(), vs = json::array(), mach = json::array();
  json q = json::array(), g = json::array(), bank = json::array(), prop = json::array();
  json phase = json::array(), bank_cmd = json::array(), miss = json::array(), mode = json::array();
  json reversals = json::array(), automatic = json::array();
  bool telemetry = false;
  for (const Frame &fr : rec.frames()) telemetry |= fr.figures.telemetry;
  for (const Frame &fr : rec.frames()) {
    if (telemetry) {
      bank_cmd.push_back(Figure(fr.figures.bank_command_deg, 1));
      miss.push_back(Round(fr.figures.predicted_miss_m, 0));
      mode.push_back(fr.figures.guidance_mode);
      reversals.push_back(fr.figures.bank_reversals);
      automatic.push_back(fr.figures.automatic);
    }
    ft.push_back(Round(fr.time, 4));
    alt.push_back(Round(fr.figures.altitude, 1));
    as.push_back(Round(fr.figures.airspeed, 2));
    vs.push_back(Round(fr.figures.vertical_speed, 2));
    mach.push_back(Round(fr.figures.mach, 2));
    q.push_back(Round(fr.figures.dyn_pressure, 1));
    g.push_back(Round(fr.figures.decel_g, 3));
    bank.push_back(Figure(fr.figures.bank_deg, 1));
    prop.push_back(Round(fr.figures.propellant, 1));
    phase.push_back(fr.figures.phase);
  }
  json figures = {{"t", ft},       {"alt", alt}, {"airspeed", as}, {"vspeed", vs},       {"mach", mach},
                  {"q", q},        {"decel", g}, {"bank", bank},   {"prop", prop},       {"phase", phase},
                  {"phases", rec.phases()}};
  if (telemetry) {
    figures["bank_cmd"] = bank_cmd;
    figures["miss"] = miss;
    figures["mode"] = mode;
    figures["reversals"] = reversals;
    figures["auto"] = automatic;
  }
  *telemetry_out = telemetry;
  return figures;
}

// HUD snapshots as lists of line numbers into one table of distinct lines:
// most lines stay the same from one snapshot to the next.
void PutHud(json &j, const Recorder &rec) {
  json hud = json::array(), hud_lines = json::array();
  std::map<std::string, size_t> line_index;
  for (const HudSnapshot &h : rec.hud()) {
    json lines = json::array();
    for (const sim::HudText &t : h.lines) {
      json line = {t.x, t.y, static_cast<unsigned>(t.colour), Latin1ToUtf8(t.text)};
      const std::string key = line.dump(-1, ' ', false, json::error_handler_t::replace);
      auto it = line_index.find(key);
      if (it == line_index.end()) {
        it = line_index.emplace(key, hud_lines.size()).first;
        hud_lines.push_back(line);
      }
      lines.push_back(it->second);
    }
    // The predicted miss of the HUD's own sample: the panel shows it beside
    // the HUD, so the two never disagree.
    const bool predicted = h.figures.telemetry && h.figures.guidance_mode == 1;
    hud.push_back({{"t", Round(h.time, 4)},
                   {"lines", lines},
                   {"miss", predicted ? Figure(h.figures.predicted_miss_m, 0) : json(nullptr)}});
  }
  j["hud_lines"] = hud_lines;
  j["hud"] = hud;
}

// What the record itself leaves out.
void NoteWhatTheRecordLacks(json &notes, const Recorder &rec) {
  char text[320];
  if (rec.interval() > 1.0 + 1e-9) {
    std::snprintf(text, sizeof text,
                  "Long flight: to stay within its memory bound the record keeps one frame every %g s before "
                  "its last minute (every step in the last minute).",
                  rec.interval());
    notes.push_back(text);
  }
  if (rec.vessels_not_recorded() > 0) {
    std::snprintf(text, sizeof text, "%zu more vessels were in the world and are not shown.",
                  rec.vessels_not_recorded());
    notes.push_back(text);
  }
}

}  // namespace

std::string ReplayJson(flight::Flight &f, const Recorder &rec) {
  sim::World &w = f.world();
  const flight::FlightResult &r = f.result();
  json j;
  j["format"] = 1;
  j["vessel"] = f.vessel().valid ? f.vessel().name : "";
  j["planet"] = {{"name", w.planet().name}, {"radius", w.planet().radius}};
  j["outcome"] = r.outcome;
  j["end_time"] = Round(w.sim_time(), 4);
  json notes = json::array();
  PutReference(j, notes, f);
  PutTouchdown(j, notes, f, rec);

  json meshes = json::object();
  for (const auto &m : rec.meshes()) meshes[m.first] = MeshJson(m.second);
  j["meshes"] = std::move(meshes);
  json colours = json::object();
  for (const auto &c : rec.texture_colours())
    colours[c.first] = {Round(c.second[0], 3), Round(c.second[1], 3), Round(c.second[2], 3)};
  j["texture_colours"] = colours;
  json vessels = json::array();
  for (size_t i = 0; i < rec.vessels().size(); ++i) vessels.push_back(VesselJson(rec, static_cast<int>(i)));
  j["vessels"] = vessels;

  bool telemetry = false;
  j["figures"] = FiguresJson(rec, &telemetry);
  if (!telemetry && f.vessel().valid)
    notes.push_back("The flown vessel gives no telemetry: commanded bank, guidance mode and predicted miss are not "
                    "shown.");
  PutHud(j, rec);
  j["hud_size"] = {f.vessel().valid ? 1024 : 0, 768};

  json events = json::array();
  for (const flight::Event &e : r.events)
    events.push_back({{"t", Round(e.time, 4)}, {"text", e.text}, {"kind", EventKind(e.text)}});
  j["events"] = events;
  NoteWhatTheRecordLacks(notes, rec);
  j["notes"] = notes;
  j["record"] = {{"steps", rec.steps_seen()}, {"frames", rec.frames().size()}, {"interval", rec.interval()}};
  return Dump(j);
}

std::string ReplayPage(flight::Flight &f, const Recorder &rec, const PageOptions &options) {
  const Page page = MakePage(f, rec, options);
  size_t size = 0;
  for (const Piece &p : page.pieces) size += p.second;
  std::string text;
  text.reserve(size);
  for (const Piece &p : page.pieces) text.append(p.first, p.second);
  return text;
}

void WriteReplayPage(flight::Flight &f, Recorder &rec, const std::string &path, const PageOptions &options) {
  rec.Finish();
  const Page page = MakePage(f, rec, options);
  flight::OutputFile out(path);
  for (const Piece &p : page.pieces) out.Write(p.first, p.second);
  out.Commit();
}

}  // namespace replay
