// Texts from outside (names typed into the capsule's boxes, HUD lines,
// file contents quoted in messages) on their way to a file or a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace flight {

// The text as UTF-8: every valid UTF-8 sequence as it is, every other byte
// read as Latin-1 (the HUD's degree sign is the single byte 0xB0, and a
// name typed on a Latin-1 keyboard arrives the same way).
std::string ToUtf8(const std::string &text);

// The text for a terminal: UTF-8 as above, with control bytes (and DEL)
// shown as \xNN so a file's contents quoted in a message can't move the
// cursor or change the terminal's state. Tabs are kept.
std::string ForTerminal(const std::string &text);

// The name of `names` closest to `typed` by edits (case ignored), when it
// is close enough to be the one meant: at most 2 edits, or a third of the
// typed length. "" when none is.
std::string NearestName(const std::string &typed, const std::vector<std::string> &names);
// The fewest one-letter insertions, deletions and changes that make a into b.
size_t EditDistance(const std::string &a, const std::string &b);

}  // namespace flight
