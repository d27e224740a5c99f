// Declaring a command: its name, its kind, its parameters in order, and its body. The
// wrapper made here reads each parameter from the call, stops at the first that fails
// with the texts the front end expects, runs the body and answers once.
//
//   d.add(command("set_workspace_password_sharing", CommandKind::Sync,
//                 params(State<DbState>("state"), Arg<std::string>("id"), Arg<std::string>("mode")),
//                 set_workspace_password_sharing));
//
// Parameter kinds: State<T>(field) → T&; Application → AppHandle&; CallingView →
// std::shared_ptr<platform::View>; Arg<T>(key) → T (required); OptArg<T>(key) →
// std::optional<T> (absent and null both give none); IdArg(key), WindowIdArg(key) →
// std::string and OptWindowIdArg(key) → std::optional<std::string>: a text checked with
// the one id check of core/uuid.h before the body runs, for every argument from which the
// body makes a window or view label.
//
// A body returns nothing, a value, or a Result of either; a long listing may return its
// answer already written as JSON text (RawJson, or Result<RawJson>).
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "core/uuid.h"

namespace zv::commands {

template <typename T>
struct State {
  explicit State(const char* f) : field(f) {}
  const char* field;
};
struct Application {};
struct CallingView {};
template <typename T>
struct Arg {
  explicit Arg(const char* k) : key(k) {}
  const char* key;
};
template <typename T>
struct OptArg {
  explicit OptArg(const char* k) : key(k) {}
  const char* key;
};

// The id of a workspace, a tab or another record that names a window or a view.
struct IdArg {
  explicit IdArg(const char* k) : key(k) {}
  const char* key;
};
// A window's id: a workspace id (its own window) or a torn-off window's id.
struct WindowIdArg {
  explicit WindowIdArg(const char* k) : key(k) {}
  const char* key;
};
struct OptWindowIdArg {
  explicit OptWindowIdArg(const char* k) : key(k) {}
  const char* key;
};

template <typename... P>
std::tuple<P...> params(P... p) {
  return std::tuple<P...>(std::move(p)...);
}

namespace detail {

// Strict conversion of one JSON value: an integer parameter refuses 1.5 and "1", a text
// parameter refuses a number, and the reason reads like the JSON reader's own.
std::string type_name(const Json& v);
template <typename T>
Result<T> convert(const Json& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail("invalid type: {}, expected a boolean", type_name(v));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return fail("invalid type: {}, expected an integer", type_name(v));
    if constexpr (std::is_unsigned_v<T>) {
      if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<T>::max()) return fail("invalid value: integer `{}`, out of range", u);
        return static_cast<T>(u);
      }
      const auto s = v.get<std::int64_t>();
      if (s < 0) return fail("invalid value: integer `{}`, expected a non-negative integer", s);
      if (static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
        return fail("invalid value: integer `{}`, out of range", s);
      return static_cast<T>(s);
    } else {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `{}`, out of range", v.get<std::uint64_t>());
      const auto s = v.get<std::int64_t>();
      if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max())
        return fail("invalid value: integer `{}`, out of range", s);
      return static_cast<T>(s);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return fail("invalid type: {}, expected a number", type_name(v));
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail("invalid type: {}, expected a string", type_name(v));
    return v.get<std::string>();
  } else {
    // Records and lists: their own from_json decides; its complaint becomes the reason.
    try {
      return v.get<T>();
    } catch (const Json::exception& e) {
      std::string what = e.what();
      if (auto cut = what.find("] "); what.rfind("[json.exception.", 0) == 0 && cut != std::string::npos)
        what = what.substr(cut + 2);
      return fail(std::move(what));
    }
  }
}

struct CallContext {
  AppHandle& app;
  CommandCall& call;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string state_not_managed(std::string_view field, std::string_view command);
// The member named by key; none when absent or when the arguments are not an object.
// Sets *bytes when the call carries a raw byte payload.
const Json* find_member(const CommandCall& call, std::string_view key, bool* bytes);
std::string bytes_payload_detail(std::string_view command, std::string_view key);
std::string missing_key_detail(std::string_view command, std::string_view key);

template <typename T>
Result<std::reference_wrapper<T>> read(CallContext& c, const State<T>& p) {
  if (T* t = c.app.states().template try_get<T>()) return std::ref(*t);
  return fail(state_not_managed(p.field, c.call.name));
}
inline Result<std::reference_wrapper<AppHandle>> read(CallContext& c, const Application&) { return std::ref(c.app); }
inline Result<std::shared_ptr<platform::View>> read(CallContext& c, const CallingView&) { return c.call.view; }

template <typename T>
Result<T> read(CallContext& c, const Arg<T>& p) {
  bool bytes = false;
  const Json* m = find_member(c.call, p.key, &bytes);
  if (bytes) return fail(invalid_args(p.key, c.call.name, bytes_payload_detail(c.call.name, p.key)));
  if (!m) return fail(invalid_args(p.key, c.call.name, missing_key_detail(c.call.name, p.key)));
  auto v = convert<T>(*m);
  if (!v) return fail(invalid_args(p.key, c.call.name, v.error().message));
  return v;
}

template <typename T>
Result<std::optional<T>> read(CallContext& c, const OptArg<T>& p) {
  bool bytes = false;
  const Json* m = find_member(c.call, p.key, &bytes);
  if (bytes) return fail(invalid_args(p.key, c.call.name, bytes_payload_detail(c.call.name, p.key)));
  if (!m || m->is_null()) return std::optional<T>();
  auto v = convert<T>(*m);
  if (!v) return fail(invalid_args(p.key, c.call.name, v.error().message));
  return std::optional<T>(std::move(*v));
}

// A text read as Arg or OptArg, then refused unless `check` takes it.
template <typename Check>
Result<std::string> read_checked(CallContext& c, const char* key, Check check) {
  auto v = read(c, Arg<std::string>(key));
  if (!v) return v;
  if (auto ok = check(*v); !ok) return fail(invalid_args(key, c.call.name, ok.error().message));
  return v;
}
inline Result<std::string> read(CallContext& c, const IdArg& p) { return read_checked(c, p.key, check_id); }
inline Result<std::string> read(CallContext& c, const WindowIdArg& p) {
  return read_checked(c, p.key, check_window_id);
}
inline Result<std::optional<std::string>> read(CallContext& c, const OptWindowIdArg& p) {
  auto v = read(c, OptArg<std::string>(p.key));
  if (!v || !*v) return v;
  if (auto ok = check_window_id(**v); !ok) return fail(invalid_args(p.key, c.call.name, ok.error().message));
  return v;
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// A value's JSON form; none becomes null.
template <typename V>
Json to_json_value(V&& v) {
  if constexpr (is_optional<std::decay_t<V>>::value) {
    return v ? Json(*std::forward<V>(v)) : Json(nullptr);
  } else {
    return Json(std::forward<V>(v));
  }
}

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};

// Turns what a body returned into the call's answer.
template <typename R>
Result<Json> to_answer(R&& r) {
  using V = std::decay_t<R>;
  if constexpr (is_result<V>::value) {
    if (!r) return std::unexpected(std::forward<R>(r).error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      return Json(nullptr);
    } else {
      return to_json_value(*std::forward<R>(r));
    }
  } else {
    return to_json_value(std::forward<R>(r));
  }
}

// Answers the call with what a body returned; an answer the body wrote as text (RawJson or
// Result<RawJson>) stays text.
template <typename R>
void answer_with(const AnswerChannel& channel, R&& r) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, RawJson>) {
    channel.answer_text(std::forward<R>(r));
  } else if constexpr (std::is_same_v<V, Result<RawJson>>) {
    if (!r) {
      channel.answer(std::unexpected(std::forward<R>(r).error()));
    } else {
      channel.answer_text(*std::forward<R>(r));
    }
  } else {
    channel.answer(to_answer(std::forward<R>(r)));
  }
}

// Reads the parameters in order into `values`, stopping at the first failure.
template <std::size_t I = 0, typename Params, typename Values>
std::optional<Error> read_all(CallContext& c, const Params& ps, Values& values) {
  if constexpr (I == std::tuple_size_v<Params>) {
    return std::nullopt;
  } else {
    auto r = read(c, std::get<I>(ps));
    if (!r) return r.error();
    std::get<I>(values).emplace(std::move(*r));
    return read_all<I + 1>(c, ps, values);
  }
}

template <typename P>
using read_type = typename decltype(read(std::declval<CallContext&>(), std::declval<const P&>()))::value_type;

}  // namespace detail

template <typename Body, typename... P>
CommandEntry command(std::string name, CommandKind kind, std::tuple<P...> ps, Body body) {
  CommandEntry e;
  e.name = std::move(name);
  e.kind = kind;
  e.handler = [ps = std::move(ps), body = std::move(body)](CommandCall& call) {
    if (!call.app) {
      call.answer.answer(fail("command {} ran outside an application", call.name));
      return;
    }
    detail::CallContext c{*call.app, call};
    std::tuple<std::optional<detail::read_type<P>>...> values;
    if (auto err = detail::read_all(c, ps, values)) {
      call.answer.answer(std::unexpected(std::move(*err)));
      return;
    }
    auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) {
      using R = std::invoke_result_t<Body&, detail::read_type<P>...>;
      if constexpr (std::is_void_v<R>) {
        body(std::move(*std::get<I>(values))...);
        call.answer.answer(Json(nullptr));
      } else {
        detail::answer_with(call.answer, body(std::move(*std::get<I>(values))...));
      }
    };
    invoke(std::index_sequence_for<P...>{});
  };
  return e;
}

}  // namespace zv::commands
