// The tool's parser serves many argument vectors in one process (the
// command-line fuzz target keeps one for every input): a vector must run
// exactly as it would on a parser just built, whatever the one before it
// set, left out or failed on.
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunWith(tool::CommandLine &command_line, std::vector<std::string> words) {
  words.insert(words.begin(), "ostrel1-sim");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::ostringstream out, err;
  std::streambuf *old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf *old_err = std::cerr.rdbuf(err.rdbuf());
  const int status = command_line.Run(static_cast<int>(words.size()), argv.data());
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {status, out.str(), err.str()};
}

TEST(CommandLineTest, AVectorRunsAsOnAFreshParserWhateverRanBefore) {
  // Each second vector stops at a check before any flying, and would stop
  // at another one (or fly) if a value of the first were still set.
  struct Case {
    const char *what;
    std::vector<std::string> first, second;
  };
  const Case cases[] = {
      {"a flag", {"--version"}, {}},
      {"a fly option", {"fly", "--hud-size", "0x0"}, {"fly", "--until", "0"}},
      {"a fly output", {"fly", "--save", "-", "--summary", "-"}, {"fly", "--trajectory", "-", "--until", "0"}},
      {"repeated actions", {"fly", "--at", "0:key:K", "--at", "1:key:G", "--until", "0"},
       {"fly", "--hud-size", "1x", "--at", "0:hud"}},
      {"a campaign option", {"campaign", "--runs", "5"}, {"campaign", "--out", "nowhere", "--until", "-1"}},
      {"a merge option", {"merge", "a", "b", "--out", "c", "--no-plots"}, {"merge", "--out", "c"}},
      {"a failed conversion", {"fly", "--until", "abc"}, {"fly", "--until", "0"}},
      {"an unknown option", {"fly", "--plto", "x"}, {"fly", "--hud-size", "2x"}},
      {"another subcommand", {"campaign", "--runs", "1"}, {"fly", "--until", "0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tool::CommandLine fresh;
    const Outcome expected = RunWith(fresh, c.second);
    ASSERT_NE(expected.status, 0) << "the second vector must stop before flying: " << expected.err;

    tool::CommandLine reused;
    RunWith(reused, c.first);
    const Outcome got = RunWith(reused, c.second);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
  }
}

}  // namespace
