// The part of libcurl's interface the program calls, loaded on its first call rather than
// at launch. libcurl brings a dozen libraries of its own (TLS, LDAP, SSH, RTMP and what
// they need); linked into the executable, the loader maps and binds them all before main(),
// some 20 ms of every launch spent before the window can start. The first call comes
// from the start-up's server check or the background threads, while the main window's
// page process is still starting.
//
// Each function has libcurl's own signature and hands its arguments on unchanged; the
// variadic option setters pass on the one argument each option takes, read with the type
// libcurl itself reads it with.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "core/lazy_library.h"

#define ZV_CURL(name) ZV_LAZY("libcurl.so.4", name)

extern "C" {

CURLcode curl_global_init(long flags) {
  ZV_CURL(curl_global_init);
  return real(flags);
}

CURL* curl_easy_init(void) {
  ZV_CURL(curl_easy_init);
  return real();
}

void curl_easy_cleanup(CURL* handle) {
  ZV_CURL(curl_easy_cleanup);
  real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  ZV_CURL(curl_easy_perform);
  return real(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  ZV_CURL(curl_easy_strerror);
  return real(code);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  ZV_CURL(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Data and function pointers alike.
    result = real(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(handle, option, va_arg(args, curl_off_t));
  } else {
    result = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  ZV_CURL(curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return real(handle, info, out);
}

void curl_free(void* p) {
  ZV_CURL(curl_free);
  real(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  ZV_CURL(curl_slist_append);
  return real(list, text);
}

void curl_slist_free_all(curl_slist* list) {
  ZV_CURL(curl_slist_free_all);
  real(list);
}

CURLSH* curl_share_init(void) {
  ZV_CURL(curl_share_init);
  return real();
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  ZV_CURL(curl_share_setopt);
  va_list args;
  va_start(args, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      result = real(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
      result = real(share, option, va_arg(args, curl_lock_function));
      break;
    case CURLSHOPT_UNLOCKFUNC:
      result = real(share, option, va_arg(args, curl_unlock_function));
      break;
    default:
      result = real(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  ZV_CURL(curl_share_cleanup);
  return real(share);
}

CURLM* curl_multi_init(void) {
  ZV_CURL(curl_multi_init);
  return real();
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  ZV_CURL(curl_multi_add_handle);
  return real(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  ZV_CURL(curl_multi_remove_handle);
  return real(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  ZV_CURL(curl_multi_perform);
  return real(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  ZV_CURL(curl_multi_poll);
  return real(multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  ZV_CURL(curl_multi_wakeup);
  return real(multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  ZV_CURL(curl_multi_info_read);
  return real(multi, left);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  ZV_CURL(curl_multi_cleanup);
  return real(multi);
}

CURLU* curl_url(void) {
  ZV_CURL(curl_url);
  return real();
}

void curl_url_cleanup(CURLU* url) {
  ZV_CURL(curl_url_cleanup);
  real(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  ZV_CURL(curl_url_set);
  return real(url, part, content, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  ZV_CURL(curl_url_get);
  return real(url, part, content, flags);
}

const char* curl_url_strerror(CURLUcode code) {
  ZV_CURL(curl_url_strerror);
  return real(code);
}

}  // extern "C"
