#include "sim/files/file_stamp.h"

#include <sys/stat.h>

#include <ctime>

namespace sim {

bool StampOf(const std::string &path, FileStamp &stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // File times move in coarse steps, so a file rewritten within one step
  // to the same size keeps its stamp. A file changed in the last seconds
  // is therefore not trusted to its stamp: it is read again every time.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long now_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  stamp.settled = now_ns - stamp.mtime_ns > 2000000000LL;
  return true;
}

}  // namespace sim
