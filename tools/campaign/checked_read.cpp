/*
 * Turns a file or a string into a JSON value in guarded steps and reads typed fields out of it,
 * reporting each refusal as a CampaignError. Bytes are read under a cap, the text is scanned for
 * nesting depth, and only then does the library parse it. Fields wraps one object of the result:
 * its typed accessors look a name up through Need, and their errors go through Fail, which puts
 * the source and the dotted prefix before the name. Fields holds a reference, so the parsed JSON
 * must outlive it.
 */
#include "tools/campaign/checked_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace campaign {

namespace {

// A cap of 4u << 20 reads "4 MB"; one that is no whole multiple of 1 << 20, such as 1000, is given
// exactly, "1000 bytes".
std::string Megabytes(size_t bytes) {
  return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

// The library's message without its "[json.exception.parse_error.101] "
// prefix: the line and the column are what the user needs.
std::string ParserMessage(const std::exception &e) {
  std::string what = e.what();
  const size_t bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

}  // namespace

std::string ReadCapped(const std::string &path, size_t cap, const std::string &what) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw CampaignError(path + ": cannot open " + what + ": " + std::strerror(errno));
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be caught here, before read() fails with
  // a vaguer message.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    throw CampaignError(path + ": " + what + " is a directory, not a file");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read's error is kept first.
      const int e = errno;
      close(fd);
      throw CampaignError(path + ": cannot read " + what + ": " + std::strerror(e));
    }
    if (n == 0) break;
    // Tested before the append, so the text never grows past the cap; a file of exactly `cap`
    // bytes passes. The bytes are counted as they come because a device reports no useful size.
    if (text.size() + static_cast<size_t>(n) > cap) {
      close(fd);
      throw CampaignError(path + ": " + what + " is larger than " + Megabytes(cap));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

nlohmann::json ParseJson(const std::string &text, const std::string &source, int max_depth) {
  // Depth first, outside strings: the parser itself copes with any depth,
  // but writing such a value out again recurses once per level.
  int depth = 0, line = 1;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (c == '\n') ++line;
    if (in_string) {
      // In "a\"[" the backslash marks the quote as escaped, so the string stays open and its
      // bracket adds no depth.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the 64th open level passes and the 65th throws.
      if (++depth > max_depth)
        throw CampaignError(source + ": nested deeper than " + std::to_string(max_depth) + " levels (line " +
                            std::to_string(line) + ")");
    } else if (c == ']' || c == '}') {
      // A stray closer can take the depth below zero; the parser then refuses the text.
      --depth;
    }
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &e) {
    throw CampaignError(source + ": not valid JSON: " + ParserMessage(e));
  }
}

nlohmann::json ReadJson(const std::string &path, size_t cap, const std::string &what) {
  return ParseJson(ReadCapped(path, cap, what), path);
}

// ---------------------------------------------------------------- fields

Fields::Fields(const nlohmann::json &object, std::string source, std::string prefix)
    : j_(object), source_(std::move(source)), prefix_(std::move(prefix)) {
  // A nested prefix ends in a dot, so "touchdown." is cut to 'touchdown' for the message.
  if (!j_.is_object())
    throw CampaignError(source_ + ": " + (prefix_.empty() ? "expected a JSON object"
                                                           : "field '" + prefix_.substr(0, prefix_.size() - 1) +
                                                                 "': expected an object"));
}

void Fields::Fail(const std::string &name, const std::string &why) const {
  throw CampaignError(source_ + ": field '" + prefix_ + name + "': " + why);
}

bool Fields::Has(const char *name) const { return j_.contains(name); }

// A field holding null counts as present; the reference returned points into the wrapped JSON.
const nlohmann::json &Fields::Need(const char *name) const {
  const auto it = j_.find(name);
  if (it == j_.end()) Fail(name, "missing");
  return *it;
}

double Fields::Number(const char *name, double low, double high) const {
  const nlohmann::json &v = Need(name);
  if (!v.is_number()) Fail(name, "expected a number");
  const double x = v.get<double>();
  if (!std::isfinite(x)) Fail(name, "must be finite");
  if (!(x >= low && x <= high)) {
    char buf[96];
    // 17 significant digits keep a value just outside a limit from printing the same as the limit.
    std::snprintf(buf, sizeof buf, "%.17g is outside %.17g to %.17g", x, low, high);
    Fail(name, buf);
  }
  return x;
}

int64_t Fields::Integer(const char *name, int64_t low, int64_t high) const {
  const nlohmann::json &v = Need(name);
  int64_t x = 0;
  // The parser stores whole numbers without a minus sign as unsigned. Unchecked,
  // 9223372036854775808 would turn negative in the cast. 5.0 is stored as a float and refused.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) Fail(name, "too large");
    x = static_cast<int64_t>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    x = v.get<int64_t>();
  } else {
    Fail(name, "expected a whole number");
  }
  if (x < low || x > high)
    Fail(name, std::to_string(x) + " is outside " + std::to_string(low) + " to " + std::to_string(high));
  return x;
}

uint64_t Fields::Unsigned(const char *name) const {
  const nlohmann::json &v = Need(name);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // is_number_integer() also holds for unsigned values, so this test must come second.
  if (v.is_number_integer()) Fail(name, "must not be negative");
  Fail(name, "expected a whole number from 0 to 18446744073709551615");
}

std::string Fields::String(const char *name, size_t max_size) const {
  const nlohmann::json &v = Need(name);
  if (!v.is_string()) Fail(name, "expected a string");
  const std::string &s = v.get_ref<const std::string &>();
  if (s.size() > max_size) Fail(name, "longer than " + std::to_string(max_size) + " bytes");
  return s;
}

std::string Fields::StringOrNull(const char *name, size_t max_size) const {
  // Only an explicit null is let through; a missing field still fails in Need.
  return Need(name).is_null() ? std::string() : String(name, max_size);
}

std::vector<std::string> Fields::Strings(const char *name, size_t max_items, size_t max_size) const {
  const nlohmann::json &v = Need(name);
  if (!v.is_array()) Fail(name, "expected a list of strings");
  if (v.size() > max_items) Fail(name, "more than " + std::to_string(max_items) + " items");
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Errors name the item by its index from 0, as in 'actions[2]'.
    if (!v[i].is_string()) Fail(std::string(name) + "[" + std::to_string(i) + "]", "expected a string");
    if (v[i].get_ref<const std::string &>().size() > max_size)
      Fail(std::string(name) + "[" + std::to_string(i) + "]", "longer than " + std::to_string(max_size) + " bytes");
    out.push_back(v[i].get<std::string>());
  }
  return out;
}

Fields Fields::Object(const char *name) const {
  const nlohmann::json &v = Need(name);
  if (!v.is_object()) Fail(name, "expected an object");
  // The child refers to the JSON itself, not to this Fields, and may outlive it.
  return Fields(v, source_, prefix_ + name + ".");
}

void Fields::Only(std::initializer_list<const char *> names) const {
  // A misspelt key is thus an error instead of being silently ignored.
  for (auto it = j_.begin(); it != j_.end(); ++it) {
    bool known = false;
    for (const char *n : names) known = known || it.key() == n;
    if (!known) Fail(it.key(), "unknown field");
  }
}

}  // namespace campaign
