#include "core/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace zv::lazy {

void* symbol(const char* soname, const char* name) {
  // A library already loaded is only counted once more; each function asks once.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "fatal: %s cannot be loaded: %s\n", soname, dlerror());
    std::abort();
  }
  void* found = dlsym(library, name);
  if (!found) {
    std::fprintf(stderr, "fatal: %s has no %s\n", soname, name);
    std::abort();
  }
  return found;
}

}  // namespace zv::lazy
