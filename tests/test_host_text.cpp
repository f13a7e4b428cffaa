// Escaping file content for a terminal: what a garbage file puts into an
// error line must not reach the terminal as control bytes, while ordinary
// text, UTF-8 included, is shown as written.
#include <gtest/gtest.h>

#include <string>

#include "sim/text.h"

namespace {

TEST(TerminalEscape, ControlsAndMalformedBytesBecomeHexTextStays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Pad 2 (north)", "Pad 2 (north)"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("a\0b\r\n\t\x7f", 7), "a\\x00b\\x0D\\x0A\\x09\\x7F"},
      {"Krat\xc3\xa9r \xe2\x86\x92 \xf0\x9f\x9a\x80", "Krat\xc3\xa9r \xe2\x86\x92 \xf0\x9f\x9a\x80"},
      {"\xc2\x9b" "31m", "\\xC2\\x9B31m"},        // C1 control (CSI) in UTF-8
      {"\x9b" "31m", "\\x9B31m"},                  // the same as a bare byte
      {"\xc0\xaf", "\\xC0\\xAF"},                  // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},         // surrogate
      {"\xe2\x86", "\\xE2\\x86"},                  // cut short at the end
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const Case &c : cases) EXPECT_EQ(sim::EscapeForTerminal(c.in), c.out) << c.out;
}

}  // namespace
