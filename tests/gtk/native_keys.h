// The user's own keys on a page, as the X server delivers them (xdotool, through XTest): the
// engine marks what they type as the user's, unlike any value or event a page script makes.
// Include it last: the X headers' macros (None, Status, Success…) clash with others.
#pragma once
#include "native_press.h"

#include <gdk/gdkx.h>

namespace zv::platform::gtk_test {

// `args` of xdotool with the keyboard of the view's window: no window manager hands it over.
inline void native_keys(View& view, const std::string& args) {
  GtkWidget* web = engine_widget(view);
  ASSERT_TRUE(web) << "the view shows nowhere";
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(web)));
  const std::string cmd = "xdotool windowfocus --sync " + std::to_string(xid) + " " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The user clicks into the element `id` of the page, until it has the keyboard.
inline void native_click_into(View& view, const std::string& id) {
  const std::string el = "document.getElementById(" + Json(id).dump() + ")";
  const Json at = page_value(view, "(function(){const e=" + el + ";if(!e)return null;const b=e.getBoundingClientRect();"
                                   "return [Math.round(b.x+b.width/2),Math.round(b.y+b.height/2),innerWidth]})()");
  ASSERT_TRUE(at.is_array()) << "no element " << id;
  const auto focused = [&] {
    return evaluate(view, "document.activeElement ? document.activeElement.id : ''").value_or(Json()) == id;
  };
  // A press the X server drops (the window not yet where it shows) is made again.
  for (int i = 0; i < 5 && !focused(); ++i) {
    ASSERT_NO_FATAL_FAILURE(native_press(view, at[0].get<int>(), at[1].get<int>(), 1, at[2].get<int>()));
    pump_until(focused, std::chrono::seconds(3));
  }
  ASSERT_TRUE(focused()) << "the element " << id << " never took the keyboard";
}

// The user clicks into the element `id` of the page and types `text` (letters, digits and
// "-") after what it holds.
inline void native_type(View& view, const std::string& id, const std::string& text) {
  const std::string el = "document.getElementById(" + Json(id).dump() + ")";
  ASSERT_NO_FATAL_FAILURE(native_click_into(view, id));
  const auto before = evaluate(view, el + ".value").value_or(Json("")).get<std::string>();
  ASSERT_NO_FATAL_FAILURE(native_keys(view, "type --delay 20 '" + text + "'"));
  ASSERT_TRUE(pump_until([&] { return evaluate(view, el + ".value").value_or(Json()) == before + text; }))
      << id << " holds " << evaluate(view, el + ".value").value_or(Json()).dump() << ", was " << Json(before).dump();
}

}  // namespace zv::platform::gtk_test
