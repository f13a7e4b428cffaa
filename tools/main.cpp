// ostrel1-sim: flies a scenario headless as a pilot would, from the command
// line (tools/command_line.cpp).
#include "tools/command_line.h"

int main(int argc, char **argv) {
  tool::CommandLine command_line;
  return command_line.Run(argc, argv);
}
