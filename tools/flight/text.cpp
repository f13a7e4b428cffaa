/*
 * Makes outside text fit for files and terminals, and matches mistyped names. ToUtf8 walks the
 * bytes by the sequence lengths Utf8Length finds; ForTerminal runs it first, so its own scan sees
 * only valid UTF-8. NearestName ranks lower-cased names by EditDistance.
 */
#include "tools/flight/text.h"

#include <algorithm>
#include <cctype>

#include <cstdio>

namespace flight {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when there is none.
size_t Utf8Length(const std::string &s, size_t i) {
  // Reads past the end give 0, which is no continuation byte, so a sequence cut short by the end
  // of the text counts as invalid.
  const auto at = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = at(i);
  const auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // beyond U+10FFFF
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string ToUtf8(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      const unsigned char c = static_cast<unsigned char>(text[i++]);
      // Latin-1 codes equal the code points: 0xB0 becomes 0xC2 0xB0.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ForTerminal(const std::string &text) {
  const std::string u = ToUtf8(text);
  std::string out;
  auto hex = [&](unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (size_t i = 0; i < u.size(); ++i) {
    const unsigned c = static_cast<unsigned char>(u[i]);
    const unsigned next = i + 1 < u.size() ? static_cast<unsigned char>(u[i + 1]) : 0u;
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      hex(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      hex(next);  // a C1 control (U+0080..U+009F): some terminals act on these too
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Keeps one row of the edit table, so memory grows with b alone. diagonal saves the previous row's
// value at j - 1 before it is overwritten. Letters are compared as bytes.
size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string NearestName(const std::string &typed, const std::vector<std::string> &names) {
  const auto lower = [](std::string t) {
    for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string a = lower(typed);
  std::string best;
  // One above the limit, as the test below is strict: 12 typed letters give 5, so 4 edits still
  // pass. On a tie the earlier name stays.
  size_t best_distance = std::max<size_t>(2, a.size() / 3) + 1;
  for (const std::string &name : names) {
    const size_t d = EditDistance(a, lower(name));
    if (d < best_distance) best_distance = d, best = name;
  }
  return best;
}

}  // namespace flight
