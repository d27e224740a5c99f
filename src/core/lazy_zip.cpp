// The part of libzip's interface the program calls, loaded on its first call rather than
// at launch (see lazy_library.h): archives are opened by an update or an extension's
// install, never by the first screen. Each function has libzip's own signature.
#include <zip.h>

#include "core/lazy_library.h"

// Declares `real` as a function-local static, so each function below looks its symbol up once,
// even when threads race to the first call, and later calls go through the stored pointer. The
// lookup uses libzip's own handle and therefore finds its function, not the wrapper of the same
// name. A failed load or lookup aborts the process, so a null or negative result comes from libzip
// itself.
#define ZV_ZIP(name) ZV_LAZY("libzip.so.4", name)

extern "C" {

zip_t* zip_open(const char* path, int flags, int* error) {
  ZV_ZIP(zip_open);
  return real(path, flags, error);
}

// Success hands the source to the archive; on failure the caller still owns it and must release it
// with zip_source_free.
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  ZV_ZIP(zip_open_from_source);
  return real(source, flags, error);
}

void zip_discard(zip_t* archive) {
  ZV_ZIP(zip_discard);
  real(archive);
}

// A non-zero `free_data` lets libzip call free() on `data`, which then must come from malloc; with
// zero the caller keeps the buffer alive as long as the source.
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t size, int free_data, zip_error_t* error) {
  ZV_ZIP(zip_source_buffer_create);
  return real(data, size, free_data, error);
}

void zip_source_free(zip_source_t* source) {
  ZV_ZIP(zip_source_free);
  real(source);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  ZV_ZIP(zip_get_num_entries);
  return real(archive, flags);
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  ZV_ZIP(zip_get_name);
  return real(archive, index, flags);
}

void zip_stat_init(zip_stat_t* stat) {
  ZV_ZIP(zip_stat_init);
  real(stat);
}

int zip_stat(zip_t* archive, const char* name, zip_flags_t flags, zip_stat_t* stat) {
  // `zip_stat` is also a struct in zip.h; `&::zip_stat` still names the function, which hides the
  // struct's name in an expression.
  ZV_ZIP(zip_stat);
  return real(archive, name, flags, stat);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  ZV_ZIP(zip_stat_index);
  return real(archive, index, flags, stat);
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                                     zip_uint32_t* attributes) {
  ZV_ZIP(zip_file_get_external_attributes);
  return real(archive, index, flags, system, attributes);
}

zip_file_t* zip_fopen(zip_t* archive, const char* name, zip_flags_t flags) {
  ZV_ZIP(zip_fopen);
  return real(archive, name, flags);
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  ZV_ZIP(zip_fopen_index);
  return real(archive, index, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size) {
  ZV_ZIP(zip_fread);
  return real(file, buffer, size);
}

int zip_fclose(zip_file_t* file) {
  ZV_ZIP(zip_fclose);
  return real(file);
}

void zip_error_init(zip_error_t* error) {
  ZV_ZIP(zip_error_init);
  real(error);
}

void zip_error_init_with_code(zip_error_t* error, int code) {
  ZV_ZIP(zip_error_init_with_code);
  real(error, code);
}

void zip_error_fini(zip_error_t* error) {
  ZV_ZIP(zip_error_fini);
  real(error);
}

// The text may live inside `error`, so a caller copies it before zip_error_fini.
const char* zip_error_strerror(zip_error_t* error) {
  ZV_ZIP(zip_error_strerror);
  return real(error);
}

const char* zip_strerror(zip_t* archive) {
  ZV_ZIP(zip_strerror);
  return real(archive);
}

const char* zip_file_strerror(zip_file_t* file) {
  ZV_ZIP(zip_file_strerror);
  return real(file);
}

}  // extern "C"
