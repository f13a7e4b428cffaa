// The tool's `campaign` and `merge` subcommands (and the hidden one a
// cluster's array task runs).
#pragma once

namespace CLI {
class App;
}

namespace campaign {

class Commands {
 public:
  // Adds the subcommands to the tool's parser.
  explicit Commands(CLI::App &app);
  ~Commands();
  // After parsing: true when one of these subcommands was chosen, with its
  // exit status in *status (0 done; 1 an error; 2 a usage error; 3 the
  // landed fraction below --require-landed).
  bool Run(int *status);
  // Every option back to its declared value, before the parser is used for
  // another argument vector.
  void Reset();

  struct Options;

 private:
  Options *o_;
};

}  // namespace campaign
