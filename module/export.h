// Marks a function as an entry point of a module library. The shipped
// libraries are built with hidden visibility and a linker version script,
// so only what carries this mark and is named in the script is reachable
// from outside; on Windows the mark exports it from the DLL.
#pragma once

#if defined(_WIN32)
#define OSTREL1_EXPORT __declspec(dllexport)
#else
#define OSTREL1_EXPORT __attribute__((visibility("default")))
#endif
