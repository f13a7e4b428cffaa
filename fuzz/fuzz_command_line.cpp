// The tool's command line: arbitrary argument vectors through the whole of
// ostrel1-sim's command line (parser, validators, crew actions, output
// checks, the scenario, a flight and the outputs it writes), in this
// process. One parser serves every input, as the tool's main would use it
// for one: building it is most of what a short vector costs.
//
// Input: the words of the argument vector, separated by zero bytes. A first
// word that names a subcommand other than `fly` (or any later one) becomes
// `fly`: a campaign forks a process per flight, which has no place in a fuzz
// target. Every '/' in a word becomes '_', so that the tool only ever names
// the files of the scratch folder it runs in (the run's folder and its
// parent are this process's own); the folder holds a landed and a flying
// scenario with crew scripts beside them, a garbage file, a folder and links
// to /dev/null and /dev/full, made again before every input. No gnuplot is
// found (PATH names an empty folder), so the plots fail as they do where
// gnuplot is missing, and no process is started.
//
// A flight is cut to half a second of simulated time (the constructor the
// tool calls is wrapped at link time): the flying itself is the business of
// the other targets, the command line's is everything around it.
//
// What must hold besides not crashing: the exit status is one the tool
// documents (0, 1, 2, 3, 4, 5); nothing written to the terminal holds a
// control byte other than a line end or a tab (whatever a file name or a
// scenario says); and no temporary file of an output is left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/driver.h"
#include "sim/files/mesh.h"
#include "tools/command_line.h"
#include "tools/flight/flight.h"

// The tool's flights, cut short (linked with --wrap for this constructor).
extern "C" void __real__ZN6flight6FlightC1ERKNS_13FlightOptionsE(flight::Flight *self,
                                                                   const flight::FlightOptions &options);
extern "C" void __wrap__ZN6flight6FlightC1ERKNS_13FlightOptionsE(flight::Flight *self,
                                                                   const flight::FlightOptions &options) {
  // The scratch folder's scenarios name the build's unchanging meshes: one
  // parse of them serves every input.
  static sim::MeshParses parses;
  flight::FlightOptions cut = options;
  cut.until = std::min(cut.until, 0.5);
  cut.parsed_meshes = &parses;
  __real__ZN6flight6FlightC1ERKNS_13FlightOptionsE(self, cut);
}

namespace {

using namespace hardening;

std::string root;  // this process's folder; the tool runs in root + "/w"
mode_t fixture_mode = 0;  // a fixture file's mode as Restore makes it

const char kLanded[] =
    "BEGIN_ENVIRONMENT\n  DATE MJD 60000\n  PLANET Mars\n  BASE Meridian 0 17.388 0\nEND_ENVIRONMENT\n"
    "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Landed Mars\n  POS 17.388 0\n  HEADING 30\nEND\nEND_SHIPS\n";
const char kEntry[] =
    "BEGIN_ENVIRONMENT\n  DATE MJD 60000\n  PLANET Mars\n  BASE Meridian 0 17.388 0\nEND_ENVIRONMENT\n"
    "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Flying Mars\n  ENTRY 60000 0 10 4800 90 -12\nEND\n"
    "Box:ostrel1_trunk\n  STATUS Flying Mars\n  ENTRY 60100 0 10 4800 90 -12\nEND\nEND_SHIPS\n";
const char kScript[] = "# crew\n0:key:K\n0.1:type:Meridian\n0.2:warp:10\n0.3:hud\n0.4:save:mid.scn\n";
const char kGarbage[] = "BEGIN_SHIPS\n\x1b[31mred\x07\x01\xff\xfe\nEND_SHIPS\n";

struct Fixture {
  const char *name;
  const char *text;
};
const Fixture kFiles[] = {
    {"landed.scn", kLanded}, {"landed.script", kScript}, {"entry.scn", kEntry},
    {"entry.script", "0:key:K\n0.2:warp:1e5\n"}, {"garbage.scn", kGarbage}, {"s", kScript},
};
const char *const kLinks[][2] = {{"null", "/dev/null"}, {"full", "/dev/full"}};
const char *const kFolders[] = {"dir"};

void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

// The run's folder as every input finds it: the fixtures and nothing else,
// the parent holding only the run's folder.
void Restore() {
  const std::string w = root + "/w";
  std::set<std::string> keep;
  for (const Fixture &f : kFiles) keep.insert(f.name);
  for (const auto &l : kLinks) keep.insert(l[0]);
  for (const char *d : kFolders) keep.insert(d);
  for (const std::string &n : Entries(w))
    if (keep.count(n) == 0) RemoveTree(w + "/" + n);
  for (const std::string &n : Entries(root))
    if (n != "w" && n != "bin") RemoveTree(root + "/" + n);
  for (const Fixture &f : kFiles) {
    const std::string p = w + "/" + f.name;
    // Most inputs leave the fixtures alone: one that is still a regular
    // file of the mode it was made with and holds exactly its text is as
    // good as a new one, and sparing its removal and rewriting is a good
    // part of this folder's upkeep.
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mode == fixture_mode &&
        static_cast<size_t>(st.st_size) == std::strlen(f.text)) {
      std::ifstream in(p, std::ios::binary);
      std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
      in.read(&text[0], static_cast<std::streamsize>(text.size()));
      if (static_cast<size_t>(in.gcount()) == std::strlen(f.text) && text.compare(0, in.gcount(), f.text) == 0)
        continue;
    }
    RemoveTree(p);  // whatever an input left in its place
    std::ofstream(p, std::ios::binary) << f.text;
    if (fixture_mode == 0 && lstat(p.c_str(), &st) == 0) fixture_mode = st.st_mode;
  }
  for (const auto &l : kLinks) {
    const std::string p = w + "/" + l[0];
    char target[64];
    const ssize_t n = readlink(p.c_str(), target, sizeof target);
    if (n < 0 || std::string(target, static_cast<size_t>(n)) != l[1]) {
      RemoveTree(p);
      if (symlink(l[1], p.c_str()) != 0) std::abort();
    }
  }
  for (const char *d : kFolders) {
    const std::string p = w + "/" + d;
    RemoveTree(p);
    mkdir(p.c_str(), 0755);
  }
}

bool IsOtherSubcommand(const std::string &w) { return w == "campaign" || w == "campaign-task" || w == "merge"; }

std::stringstream captured;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char name[] = "/dev/shm/ostrel1_fuzz_cli_XXXXXX";
  std::string made;
  if (ScratchRoot() == "/dev/shm" && mkdtemp(name) != nullptr) {
    made = name;
  } else {
    char other[] = "/tmp/ostrel1_fuzz_cli_XXXXXX";
    if (mkdtemp(other) == nullptr) std::abort();
    made = other;
  }
  root = made;
  mkdir((root + "/w").c_str(), 0755);
  mkdir((root + "/bin").c_str(), 0755);
  // The tool finds its data folder (and the module this target links)
  // there, and no gnuplot on an empty PATH.
  setenv("OSTREL1_DATA_DIR", FuzzDataDir().c_str(), 1);
  setenv("PATH", (root + "/bin").c_str(), 1);
  if (chdir((root + "/w").c_str()) != 0) std::abort();
  PinModules();
  std::cout.rdbuf(captured.rdbuf());
  std::cerr.rdbuf(captured.rdbuf());
  Restore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 2048) return -1;  // a command line, not a file
  std::vector<std::string> words{"ostrel1-sim"};
  std::string word;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += data[i] == '/' ? '_' : static_cast<char>(data[i]);
    }
  }
  if (words.size() > 64) return -1;
  for (size_t i = 1; i < words.size(); ++i)
    if (IsOtherSubcommand(words[i])) words[i] = "fly";
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  captured.str("");
  captured.clear();
  ResetModuleValues();
  static tool::CommandLine command_line;
  const int status = command_line.Run(static_cast<int>(words.size()), argv.data());
  std::cout.flush();

  std::string shown = captured.str();
  // A progress line rewritten in place on a terminal is the tool's own doing.
  for (size_t p; (p = shown.find("\r\033[K")) != std::string::npos;) shown.erase(p, 4);
  for (size_t p; (p = shown.find("\033[K")) != std::string::npos;) shown.erase(p, 3);
  for (size_t p; (p = shown.find('\r')) != std::string::npos;) shown.erase(p, 1);
  const auto args = [&words] {
    std::string a;
    for (size_t i = 1; i < words.size(); ++i) a += "[" + words[i] + "] ";
    return a;
  };
  FUZZ_REQUIRE(status >= 0 && status <= 5, "exit status", "status " + std::to_string(status) + " for " + args());
  for (unsigned char c : shown)
    FUZZ_REQUIRE(!(c < 0x20 && c != '\n' && c != '\t') && c != 0x7f, "terminal output",
            "control byte " + std::to_string(c) + " shown for " + args() + ":\n" + shown);

  // An output's temporary file is ".<name>.XXXXXX" beside it; one the
  // input did not name itself is a leftover.
  for (const std::string &n : Entries(root + "/w")) {
    if (n.size() < 8 || n[0] != '.' || n[n.size() - 7] != '.') continue;
    bool named = false;
    for (size_t i = 1; i < words.size() && !named; ++i) named = words[i].find(n) != std::string::npos;
    FUZZ_REQUIRE(named, "temporary files", "'" + n + "' left behind by " + args());
  }
  Restore();
  return 0;
}
