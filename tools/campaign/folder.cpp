#include "tools/campaign/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/campaign/dispersions.h"

namespace campaign {
namespace {

bool Exists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool EndsWith(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The entries of plot folders a killed campaign was drawing: plots.tmp<pid>.
bool IsStalePlotFolder(const std::string &name) {
  return name.size() > 9 && name.compare(0, 9, "plots.tmp") == 0 &&
         name.find_first_not_of("0123456789", 9) == std::string::npos;
}

}  // namespace

bool HoldsCampaign(const std::string &dir) {
  for (const char *f : {kInputsFile, kRunsFile, kCampaignFile})
    if (Exists(dir + "/" + f)) return true;
  return false;
}

void RemovePlotFolder(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    // A link (or a file) where the folder was: the link goes, never what
    // it points to.
    if (S_ISLNK(st.st_mode)) unlink(path.c_str());
    return;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR *d = fdopendir(fd)) {
    while (const dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      // Only what the plots put there: pictures, their data, script and log.
      if (EndsWith(n, ".png") || EndsWith(n, ".dat") || EndsWith(n, ".gp") || EndsWith(n, ".log"))
        unlinkat(fd, n.c_str(), 0);
    }
    closedir(d);  // closes fd
  } else {
    close(fd);
  }
  rmdir(path.c_str());  // left alone when something else is in it
}

CampaignFolder::CampaignFolder(const std::string &dir, Mode mode, const std::string &what, double bytes_needed)
    : dir_(dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw CampaignError(what + " '" + dir + "': not a directory");
  } else if (mkdir(dir.c_str(), 0777) != 0) {
    throw CampaignError(what + " '" + dir + "': cannot create: " + std::strerror(errno));
  }
  // The lock file also shows the folder writable before anything flies.
  const std::string lock = Path(kLockFile);
  lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (lock_fd_ < 0) throw CampaignError(what + " '" + dir + "': not writable: " + std::strerror(errno));
  // A process's record lock, not flock(): the runs a campaign forks do not
  // inherit it, so the lock goes with the campaign's own process the moment
  // it dies (a killed campaign's runs may take a moment longer to follow).
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(lock_fd_, F_SETLK, &whole) != 0) {
    const int e = errno;
    close(lock_fd_);
    lock_fd_ = -1;
    if (e == EACCES || e == EAGAIN)
      throw CampaignError(what + " '" + dir + "': another campaign is writing there (it holds " + lock + ")");
    throw CampaignError(what + " '" + dir + "': cannot lock " + lock + ": " + std::strerror(e));
  }
  // A refusal from here on lets the lock go (no destructor runs for a
  // constructor that throws).
  try {
    Check(mode, what, bytes_needed);
  } catch (...) {
    close(lock_fd_);
    lock_fd_ = -1;
    throw;
  }
}

void CampaignFolder::Check(Mode mode, const std::string &what, double bytes_needed) {
  const std::string &dir = dir_;
  // A read-only mount lets a file be opened for writing that exists; a
  // write shows it.
  if (write(lock_fd_, "", 0) < 0 || ftruncate(lock_fd_, 0) != 0)
    throw CampaignError(what + " '" + dir + "': not writable: " + std::strerror(errno));
  if (bytes_needed > 0) {
    struct statvfs vfs {};
    if (statvfs(dir.c_str(), &vfs) == 0) {
      const double free_bytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
      if (free_bytes < bytes_needed) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "': %.1f MB free, the campaign's files need about %.1f MB",
                      free_bytes / 1e6, bytes_needed / 1e6);
        throw CampaignError(what + " '" + dir + buf);
      }
    }
  }
  // What a killed campaign was drawing.
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (IsStalePlotFolder(e->d_name)) RemovePlotFolder(Path(e->d_name));
    closedir(d);
  }
  if (mode == kNew && HoldsCampaign(dir))
    throw CampaignError(what + " '" + dir +
                        "': holds another campaign (--resume it, or --force to replace its outputs)");
  if (mode == kForce) {
    for (const char *f : {kInputsFile, kRunsFile, kCampaignFile, "runs.csv"}) {
      const std::string p = Path(f);
      if (unlink(p.c_str()) != 0 && errno != ENOENT)
        throw CampaignError(what + " '" + dir + "': cannot remove " + p + ": " + std::strerror(errno));
    }
  }
  if (mode == kForce || mode == kNew) RemovePlotFolder(Path("plots"));
}

CampaignFolder::~CampaignFolder() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace campaign
