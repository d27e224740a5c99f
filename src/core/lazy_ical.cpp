// The part of libical's interface the program calls, loaded on its first call rather than
// at launch (see lazy_library.h): repeating series are stepped by the calendar's screens
// and reminders, after the first screen. Each function has libical's own signature.
#include <libical/ical.h>

#include "core/lazy_library.h"

#define ZV_ICAL(name) ZV_LAZY("libical.so.3", name)

extern "C" {

icalerrorenum* icalerrno_return(void) {
  ZV_ICAL(icalerrno_return);
  return real();
}

void icalerror_clear_errno(void) {
  ZV_ICAL(icalerror_clear_errno);
  real();
}

void icalerror_set_errors_are_fatal(int fatal) {
  ZV_ICAL(icalerror_set_errors_are_fatal);
  real(fatal);
}

struct icalrecurrencetype icalrecurrencetype_from_string(const char* text) {
  ZV_ICAL(icalrecurrencetype_from_string);
  return real(text);
}

icalrecur_iterator* icalrecur_iterator_new(struct icalrecurrencetype rule, struct icaltimetype start) {
  ZV_ICAL(icalrecur_iterator_new);
  return real(rule, start);
}

int icalrecur_iterator_set_start(icalrecur_iterator* iterator, struct icaltimetype start) {
  ZV_ICAL(icalrecur_iterator_set_start);
  return real(iterator, start);
}

struct icaltimetype icalrecur_iterator_next(icalrecur_iterator* iterator) {
  ZV_ICAL(icalrecur_iterator_next);
  return real(iterator);
}

void icalrecur_iterator_free(icalrecur_iterator* iterator) {
  ZV_ICAL(icalrecur_iterator_free);
  real(iterator);
}

struct icaltimetype icaltime_null_time(void) {
  ZV_ICAL(icaltime_null_time);
  return real();
}

int icaltime_is_null_time(const struct icaltimetype t) {
  ZV_ICAL(icaltime_is_null_time);
  return real(t);
}

int icaltime_is_utc(const struct icaltimetype t) {
  ZV_ICAL(icaltime_is_utc);
  return real(t);
}

}  // extern "C"
