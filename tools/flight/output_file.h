// Files the tool writes. A reader must never see half a file, and outside
// input (a path on the command line) must never redirect a write elsewhere:
//
// - "-" is standard output;
// - a regular file, or a name that does not exist yet, is written under a
//   temporary name created exclusively beside it (so an existing file or
//   symbolic link of that name is never followed) and renamed over it once
//   complete;
// - a character device or a FIFO (/dev/null, /dev/full, a pipe) is written
//   in place, and its write errors fail the write like any other;
// - anything else (a directory, a block device, a socket) is refused.
#pragma once

#include <string>

namespace flight {

class OutputFile {
 public:
  // Opens the output; throws FlightError naming the path and the cause.
  explicit OutputFile(const std::string &path);
  // Without a Commit the temporary file goes, and the target is untouched.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void Write(const char *data, size_t size);
  void Write(const std::string &text) { Write(text.data(), text.size()); }
  // Writes what is buffered, checks every error and puts the file in
  // place; throws FlightError naming the path and the cause.
  void Commit();

  const std::string &path() const { return path_; }

 private:
  void Flush();
  void WriteAll(const char *data, size_t size);
  [[noreturn]] void Fail(const std::string &why);

  std::string path_;
  std::string temp_;  // the temporary name, empty when written in place
  int fd_ = -1;
  bool owns_fd_ = true;  // false for standard output
  bool committed_ = false;
  std::string buffer_;
};

// What kind of output `path` is, or a FlightError naming the cause when it
// can't be written (checked before a flight, so a bad path costs no flying).
void CheckWritable(const std::string &path);
// The whole text through an OutputFile.
void WriteFileAtomically(const std::string &path, const std::string &text);

}  // namespace flight
