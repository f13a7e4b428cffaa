// What identifies a file's content without reading it: device, inode, size
// and modification time. A world keeps what it read of a file (a class
// file, an image's size) by path with the file's stamp, and reads the file
// again once the stamp has changed.
#pragma once

#include <string>

namespace sim {

struct FileStamp {
  unsigned long long device = 0, inode = 0, size = 0;
  long long mtime_ns = 0;
  // Unchanged for long enough that the stamp identifies the content: file
  // times move in coarse steps, so a file rewritten within one step to the
  // same size keeps its stamp, and one changed in the last seconds is read
  // again every time.
  bool settled = false;
  bool operator==(const FileStamp &o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// The stamp of a regular file; false when there is none at path.
bool StampOf(const std::string &path, FileStamp &stamp);

}  // namespace sim
