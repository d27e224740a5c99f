#include "platform/shell.h"

#include <condition_variable>
#include <mutex>

namespace zv::platform {

Result<void> Shell::run_on_main(std::function<void()> fn, std::chrono::milliseconds timeout) {
  if (is_main_thread()) {
    fn();
    return {};
  }
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto waiter = std::make_shared<Waiter>();
  const bool queued = post([waiter, fn = std::move(fn)] {
    fn();
    std::lock_guard l(waiter->m);
    waiter->done = true;
    waiter->cv.notify_all();
  });
  if (!queued) return fail("the main loop is not running");
  std::unique_lock l(waiter->m);
  if (!waiter->cv.wait_for(l, timeout, [&] { return waiter->done; })) {
    return fail("the main thread did not answer within {} ms", timeout.count());
  }
  return {};
}

std::string bridge_page_script() {
  // The transport is the engine's script message handler "zv", whose postMessage returns
  // a promise of the backend's one answer: {ok: true, value} or {ok: false, error}.
  return R"JS((function () {
  if (window.__ZV__) return;
  var listeners = new Map();
  function post(body) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zv;
    if (!h) return Promise.reject("the command bridge is not available on this page");
    return h.postMessage(body);
  }
  window.__ZV__ = {
    invoke: function (name, args) {
      return post({ name: String(name), args: args === undefined ? {} : args }).then(function (a) {
        if (typeof a === "string") a = JSON.parse(a);
        if (a && a.ok) return a.value;
        throw (a ? a.error : "no answer");
      });
    },
    listen: function (name, cb) {
      var set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      set.add(cb);
      return function () { set.delete(cb); };
    },
    emit: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (cb) {
        try { cb({ event: name, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  };
})();)JS";
}

std::string event_delivery_script(std::string_view event, const Json& payload) {
  // Both parts go through the JSON writer, so neither can break out of the call.
  return "window.__ZV__&&window.__ZV__.emit(" + Json(std::string(event)).dump() + "," +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

}  // namespace zv::platform
