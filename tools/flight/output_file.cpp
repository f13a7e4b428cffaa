#include "tools/flight/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/flight/flight.h"

namespace flight {
namespace {

constexpr size_t kFlushAt = 1 << 16;

enum class Kind { kStdout, kReplace, kInPlace };

std::string Cause(int err) { return std::strerror(err); }

FlightError CannotWrite(const std::string &path, const std::string &why) {
  return FlightError("cannot write '" + path + "': " + why);
}

// What writing `path` means, or a FlightError with the real cause.
Kind KindOf(const std::string &path) {
  if (path == "-") return Kind::kStdout;
  if (path.empty()) throw CannotWrite(path, "empty file name");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Kind::kReplace;  // a new file (its folder is checked on creation)
    throw CannotWrite(path, Cause(errno));
  }
  if (S_ISREG(st.st_mode)) return Kind::kReplace;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return Kind::kInPlace;
  if (S_ISDIR(st.st_mode)) throw CannotWrite(path, "it is a directory");
  throw CannotWrite(path, "not a regular file, character device or FIFO");
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the temporary file beside `path` with mkstemp: a fresh name opened
// with O_EXCL, so nothing already there (a planted symbolic link included)
// is ever opened. Its mode is then what a plain creation would have given.
int MakeTemporaryBeside(const std::string &path, std::string &temp) {
  std::string name = FolderOf(path) + "/." + BaseOf(path) + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    throw CannotWrite(path, Cause(err) + " (creating a temporary file in '" + FolderOf(path) + "')");
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  temp = name;
  return fd;
}

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path) {
  switch (KindOf(path)) {
    case Kind::kStdout:
      fd_ = STDOUT_FILENO;
      owns_fd_ = false;
      break;
    case Kind::kReplace:
      fd_ = MakeTemporaryBeside(path, temp_);
      break;
    case Kind::kInPlace:
      // No O_CREAT: the device or FIFO is there, and if it went meanwhile
      // nothing is made in its place.
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) throw CannotWrite(path, Cause(errno));
      break;
  }
}

OutputFile::~OutputFile() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void OutputFile::Fail(const std::string &why) {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  committed_ = true;  // nothing left to clean up
  throw CannotWrite(path_, why);
}

void OutputFile::Write(const char *data, size_t size) {
  if (fd_ < 0) throw CannotWrite(path_, "already closed");
  if (buffer_.size() + size < kFlushAt) {
    buffer_.append(data, size);
    return;
  }
  // A large piece (a whole page, three.js) goes straight from where it is
  // rather than through a copy in the buffer.
  Flush();
  WriteAll(data, size);
}

void OutputFile::WriteAll(const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(Cause(errno));
    }
    done += static_cast<size_t>(n);
  }
}

void OutputFile::Flush() {
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::Commit() {
  if (fd_ < 0) throw CannotWrite(path_, "already closed");
  Flush();
  if (!owns_fd_) {
    committed_ = true;
    fd_ = -1;
    return;
  }
  if (!temp_.empty() && fsync(fd_) != 0) Fail(Cause(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(Cause(errno));
  if (!temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) Fail(Cause(errno));
  committed_ = true;
}

void CheckWritable(const std::string &path) {
  switch (KindOf(path)) {
    case Kind::kStdout:
      return;
    case Kind::kInPlace:
      if (access(path.c_str(), W_OK) != 0) throw CannotWrite(path, Cause(errno));
      return;
    case Kind::kReplace: {
      std::string temp;
      close(MakeTemporaryBeside(path, temp));
      unlink(temp.c_str());
      return;
    }
  }
}

void WriteFileAtomically(const std::string &path, const std::string &text) {
  OutputFile out(path);
  out.Write(text);
  out.Commit();
}

}  // namespace flight
