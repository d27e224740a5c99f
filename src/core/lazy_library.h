#pragma once
// C libraries the program needs only after its first screen are loaded at their first call
// rather than at launch. Every library linked into the executable is mapped and bound by the
// loader before main(), and each one lengthens every symbol lookup of the toolkit's own
// start; a library loaded later costs a background thread or a screen that is opening.
//
// A lazy interface defines the library's functions under their own names and signatures,
// each handing its arguments on to the real one:
//
//   zip_t* zip_open(const char* path, int flags, int* error) {
//     ZV_LAZY("libzip.so.4", zip_open);
//     return real(path, flags, error);
//   }

namespace zv::lazy {

// The function NAME of the library SONAME, which is loaded on the first call. The package
// that provides the program provides its libraries: without one the program stops with a
// line that names it, rather than failing later in a stranger way.
void* symbol(const char* soname, const char* name);

}  // namespace zv::lazy

#define ZV_LAZY(soname, name) \
  static const auto real = reinterpret_cast<decltype(&::name)>(::zv::lazy::symbol(soname, #name))
