// The module's operating-system calls. Kept out of every other source, and
// free of the host headers, whose handle typedefs would clash with the
// system's own on Windows.
#include "module/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrel1 {
namespace {

// An address inside this library and in no other: internal linkage, so no
// other library's symbol of the same name can stand in for it.
void Anchor() {}

}  // namespace

void *ThisLibraryBase() {
#if defined(_WIN32)
  HMODULE self = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&Anchor), &self) == 0)
    return nullptr;
  return reinterpret_cast<void *>(self);
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&Anchor), &info) == 0) return nullptr;
  return info.dli_fbase;
#endif
}

}  // namespace ostrel1
