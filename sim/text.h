// Small text helpers the host's readers and name lookups share: trimming,
// words and numbers of a line, the bounded line reader every file reader
// uses, and the escaping of file content for a terminal.
#pragma once

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// White space as the classic locale has it (space, \t \n \v \f \r), the
// only locale the host runs in. A table rather than comparisons: the
// readers' inner loops ask once a character, with no library call, and in
// the fuzz builds without a traced comparison per character.
struct SpaceTable {
  bool is[256] = {};
  constexpr SpaceTable() {
    is[static_cast<unsigned char>(' ')] = true;
    for (int c = '\t'; c <= '\r'; ++c) is[c] = true;
  }
};
inline constexpr SpaceTable kSpaceTable{};
inline bool IsSpace(char ch) { return kSpaceTable.is[static_cast<unsigned char>(ch)]; }

// The text without leading and trailing white space.
// (The scans here go through the standard algorithms, which the fuzz builds
// leave uninstrumented: a hand-written loop there traced its bound at every
// character, for nothing the fuzzer could use.)
inline std::string Trim(const std::string &s) {
  const auto space = [](char c) { return IsSpace(c); };
  const auto b = std::find_if_not(s.begin(), s.end(), space);
  const auto e = std::find_if_not(s.rbegin(), std::make_reverse_iterator(b), space).base();
  return std::string(b, e);
}

// The text without trailing white space.
inline std::string TrimRight(const std::string &s) {
  const auto e = std::find_if_not(s.rbegin(), s.rend(), [](char c) { return IsSpace(c); }).base();
  return std::string(s.begin(), e);
}

// The text with ASCII letters in upper or lower case.
inline std::string Upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
inline std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names as people type them: equal without regard to the case of ASCII letters.
inline bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The words of a line, split at white space (the same characters a stream
// skips in the classic locale). Split by hand: a string stream per line made
// up most of the time the host spent reading its meshes.
inline std::vector<std::string> Words(const std::string &s) {
  std::vector<std::string> out;
  out.reserve(8);  // a mesh's face or vertex line in one allocation
  const auto space = [](char c) { return IsSpace(c); };
  auto i = s.begin();
  for (;;) {
    const auto b = std::find_if_not(i, s.end(), space);
    if (b == s.end()) break;
    i = std::find_if(b, s.end(), space);
    out.emplace_back(b, i);
  }
  return out;
}

// A whole word as a finite number: "1.5x", "", "nan", "inf" and values
// beyond the range of a double are not numbers.
inline bool ParseNumber(const std::string &word, double *out) {
  if (word.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// count numbers from words[first] on; false when fewer words are there or
// one of them is no number. Words after them are the caller's to judge.
inline bool ReadNumbers(const std::vector<std::string> &words, size_t first, size_t count, double *out) {
  if (words.size() < first + count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!ParseNumber(words[first + i], &out[i])) return false;
  return true;
}

// The longest line any of the host's readers (scenarios, class files,
// meshes, material libraries) accepts. No line they define comes near it;
// the cap keeps a file of one endless line from being read into memory
// whole before it is refused.
constexpr size_t kMaxLineLength = 4096;

enum class LineRead { kLine, kEnd, kTooLong, kError };

// Reads one line (without its '\n') of at most max bytes. kEnd when the
// stream has no more; kTooLong when the line goes on past max, after which
// the stream is left where the reading stopped; kError when the file cannot
// be read on (a folder opens like a file and fails at its first read, an
// I/O error), with the reason in `line` instead of a line.
inline LineRead ReadLine(std::istream &in, std::string &line, size_t max = kMaxLineLength) {
  line.clear();
  std::streambuf *sb = in.rdbuf();
  if (sb == nullptr || in.bad()) return LineRead::kEnd;
  bool any = false;
  for (;;) {
    int c;
    try {
      c = sb->sbumpc();
    } catch (const std::ios_base::failure &e) {
      // The file buffer reports a failed read by throwing, past the
      // stream's own error state.
      in.setstate(std::ios::badbit);
      line = e.code().value() != 0 ? e.code().message() : std::string("read error");
      return LineRead::kError;
    }
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return any ? LineRead::kLine : LineRead::kEnd;
    }
    any = true;
    if (c == '\n') return LineRead::kLine;
    if (line.size() >= max) return LineRead::kTooLong;
    line.push_back(static_cast<char>(c));
  }
}

// The message for a line refused by ReadLine.
inline std::string TooLongMessage(size_t max = kMaxLineLength) {
  return "line longer than " + std::to_string(max) + " bytes";
}

// File content fit for a terminal: control bytes (C0, DEL, and the C1
// controls a terminal may act on) and bytes that are not UTF-8 become \xNN;
// printable ASCII and well-formed UTF-8 stay as they are. Meant for the
// moment a message is shown: the texts themselves are kept unchanged.
inline std::string EscapeForTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [&](unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        hex(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, or 0.
    size_t n = 0;
    unsigned long cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    }
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF and the C1
    // controls (U+0080..U+009F) are escaped byte by byte.
    if (ok) {
      const unsigned long min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F) ok = false;
    }
    if (!ok) {
      hex(c);
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace sim
