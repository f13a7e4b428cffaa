// The tool's command line: its parser, built once, and the run of one
// argument vector through it. main() runs one vector; a caller that runs
// many (the command-line fuzz target) keeps one CommandLine for all of them,
// since building the parser costs more than parsing a vector.
#pragma once

#include <memory>

namespace tool {

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;

  // Parses argv (argv[0] is the tool's name) and runs the subcommand it
  // names; the process's exit status. Whatever an earlier call parsed has no
  // bearing on this one.
  int Run(int argc, char **argv);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace tool
