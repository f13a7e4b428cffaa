// The tool's command line: arbitrary argument vectors through the whole of
// ostrel1-sim's command line (parser, validators, crew actions, output
// checks, the scenario, a flight and the outputs it writes), in this
// process, and the campaign folders its campaign commands read. One parser
// serves every input, as the tool's main would use it for one: building it
// is most of what a short vector costs.
//
// Input: the words of the argument vector, separated by zero bytes; then,
// after three zero bytes, the files of a campaign folder `c`, each as its
// name, a line end and its text, separated by three zero bytes: names such
// as campaign.json, runs.jsonl, slurm/plan.json (up to three parts of
// letters, digits, '.', '_' and '-'; others are left out), and plan.json,
// a Slurm task's plan, beside the folder. In a file's text "@W@" stands
// for the run's folder (so a campaign's scenario, an absolute path, can
// name the scratch scenarios), "@VERSION@" for the tool's version, which
// a resume asks to match, and "@DATA@" for the data folder.
//
// Every '/' in a word becomes '_', so that the tool only ever names the
// files of the scratch folder it runs in (the run's folder and its parent
// are this process's own); the folder holds a landed and a flying scenario
// with crew scripts beside them, a garbage file, a folder and links to
// /dev/null and /dev/full, made again before every input. No process is
// ever started: fork fails (it is wrapped at link time), so a campaign,
// a rerun or a resume reads and checks everything up to its first run, and
// then fails as on a machine out of processes; a merge, and a resume whose
// runs are all recorded, go to the end (their plots fail as where gnuplot
// is missing). A Slurm task finds itself task 1 of its array.
//
// A flight is cut to half a second of simulated time (the constructor the
// tool calls is wrapped at link time): the flying itself is the business of
// the other targets, the command line's is everything around it.
//
// What must hold besides not crashing: the exit status is one the tool
// documents (0, 1, 2, 3, 4, 5); nothing written to the terminal holds a
// control byte other than a line end or a tab (whatever a file name, a
// scenario or a campaign file says); no temporary file of an output is
// left behind; and nothing is written outside the run's folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "tools/campaign/campaign.h"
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

// No process is started from a fuzz target (linked with --wrap=fork).
extern "C" pid_t __wrap_fork() {
  errno = EAGAIN;
  return -1;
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

constexpr char kFileBreak[] = {0, 0, 0};
constexpr size_t kMaxWords = 2048, kMaxFiles = 256 * 1024;

std::string Replaced(std::string text, const std::string &what, const std::string &with) {
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += with.size()) text.replace(p, what.size(), with);
  return text;
}

// A file name of the input: up to three names of letters, digits, '.',
// '_' and '-' (none of them "." or ".."), joined by '/'.
bool IsFolderFileName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  size_t parts = 0;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
            std::string::npos || ++parts > 3)
      return false;
    at = end + 1;
  }
  return true;
}

// Writes the input's campaign folder `c` into the run's folder, and a
// Slurm task's plan.json beside it.
void WriteCampaignFolder(const std::string &files) {
  const std::string w = root + "/w";
  mkdir((w + "/c").c_str(), 0755);
  size_t at = 0;
  while (at <= files.size()) {
    size_t end = files.find(std::string(kFileBreak, 3), at);
    if (end == std::string::npos) end = files.size();
    const std::string part = files.substr(at, end - at);
    at = end + 3;
    const size_t nl = part.find('\n');
    if (nl == std::string::npos || !IsFolderFileName(part.substr(0, nl))) continue;
    const std::string name = part.substr(0, nl);
    const std::string path = name == "plan.json" ? w + "/" + name : w + "/c/" + name;
    for (size_t slash = path.find('/', w.size() + 3); slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream(path, std::ios::binary) << Replaced(
        Replaced(Replaced(part.substr(nl + 1), "@W@", w), "@VERSION@", campaign::ToolVersion()), "@DATA@",
        FuzzDataDir());
  }
}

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
  setenv("SLURM_ARRAY_TASK_ID", "1", 1);
  unsetenv("OSTREL1_TEST_HOOKS");
  if (chdir((root + "/w").c_str()) != 0) std::abort();
  PinModules();
  std::cout.rdbuf(captured.rdbuf());
  std::cerr.rdbuf(captured.rdbuf());
  Restore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string all(reinterpret_cast<const char *>(data), size);
  const size_t split = all.find(std::string(kFileBreak, 3));
  const size_t words_size = split == std::string::npos ? size : split;
  // A command line and a few small files.
  if (words_size > kMaxWords || size - words_size > kMaxFiles) return -1;
  std::vector<std::string> words{"ostrel1-sim"};
  std::string word;
  for (size_t i = 0; i <= words_size; ++i) {
    if (i == words_size || data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += data[i] == '/' ? '_' : static_cast<char>(data[i]);
    }
  }
  if (words.size() > 64) return -1;
  if (split != std::string::npos) WriteCampaignFolder(all.substr(split + 3));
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
  // FUZZ_SHOW=1: what each input made the tool say, to see how far a seed goes.
  static const bool show = std::getenv("FUZZ_SHOW") != nullptr;
  if (show) {
    const std::string line = "== " + args() + "-> " + std::to_string(status) + "\n" + shown;
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    }
  }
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
  // Nothing outside the run's folder (and the empty folder PATH names).
  for (const std::string &n : Entries(root))
    FUZZ_REQUIRE(n == "w" || n == "bin", "files outside the run's folder", "'" + n + "' made by " + args());
  FUZZ_REQUIRE(Entries(root + "/bin").empty(), "files outside the run's folder", "bin/ written by " + args());
  // A Slurm task points the data folder at its plan's: put it back.
  setenv("OSTREL1_DATA_DIR", FuzzDataDir().c_str(), 1);
  Restore();
  return 0;
}
