// "view-source:" addresses of the tab views' contexts. The engine has no such mode of its
// own: the page is fetched again in the tab's profile (its cookies, its private store) by a
// view of the same context that runs no script and loads no image, and the bytes of its
// main resource are shown as plain text, which the engine never runs or renders as markup.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "platform/gtk/gtk_tab_view_internal.h"

namespace zv::platform::gtk_detail {
namespace {

constexpr std::string_view kScheme = "view-source";

struct SourceFetch {
  WebKitURISchemeRequest* request = nullptr;  // owned
  WebKitWebView* view = nullptr;              // owned
  bool started = false;  // the fetch's own load went ahead
  bool done = false;
};

void finish_error(SourceFetch* f, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(f->request, error);
  g_error_free(error);
}

// Ends the fetch once, from whichever road ends it first.
void end_fetch(SourceFetch* f) {
  g_signal_handlers_disconnect_by_data(f->view, f);
  webkit_web_view_stop_loading(f->view);
  unref_when_idle(f->view);
  g_object_unref(f->request);
  delete f;
}

// The response's charset, so that the text reads as the page did; UTF-8 when it names none.
std::string charset_of(WebKitWebResource* resource) {
  std::string charset = "utf-8";
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  GHashTable* params = nullptr;
  if (headers && soup_message_headers_get_content_type(headers, &params) && params) {
    if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "charset")); value && *value) {
      bool token = true;
      for (const char* c = value; *c; ++c) token = token && (g_ascii_isalnum(*c) || *c == '-' || *c == '_' || *c == '.' || *c == ':');
      if (token) charset = value;
    }
  }
  if (params) g_hash_table_destroy(params);
  return charset;
}

void on_source_data(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<SourceFetch*>(data);
  auto* resource = WEBKIT_WEB_RESOURCE(source);
  gsize length = 0;
  GError* error = nullptr;
  guchar* bytes = webkit_web_resource_get_data_finish(resource, result, &length, &error);
  if (!bytes) {
    finish_error(f, error ? error->message : "The page's source could not be read");
    if (error) g_error_free(error);
    end_fetch(f);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  const std::string type = "text/plain; charset=" + charset_of(resource);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Text it stays: never sniffed into markup.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(f->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  end_fetch(f);
}

void on_fetch_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* f = static_cast<SourceFetch*>(data);
  if (event != WEBKIT_LOAD_FINISHED || f->done) return;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (!resource) return;  // a failed load: "load-failed" ends it
  f->done = true;
  webkit_web_resource_get_data(resource, nullptr, &on_source_data, f);
}

gboolean on_fetch_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* f = static_cast<SourceFetch*>(data);
  if (f->done) return TRUE;
  f->done = true;
  finish_error(f, error && error->message ? error->message : "The page could not be fetched");
  end_fetch(f);
  return TRUE;
}

// Only the first page is the source asked for: nothing the page asks next is followed (a
// refresh of its own), and a file the engine would save instead of show has no text here.
gboolean on_fetch_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* f = static_cast<SourceFetch*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (f->started && !webkit_navigation_action_is_redirect(action)) {
        webkit_policy_decision_ignore(decision);
      } else {
        f->started = true;
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ||
          webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void on_view_source_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string address = uri.substr(std::min(uri.size(), kScheme.size() + 1));
  auto* f = new SourceFetch{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))};
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  if (!asking || !(address.starts_with("http://") || address.starts_with("https://"))) {
    finish_error(f, "Only a web page's source can be shown");
    g_object_unref(f->request);
    delete f;
    return;
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_auto_load_images(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_user_agent(settings, webkit_settings_get_user_agent(webkit_web_view_get_settings(asking)));
  f->view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           webkit_web_view_get_context(asking), "settings", settings,
                                                           nullptr)));
  g_object_unref(settings);
  g_signal_connect(f->view, "load-changed", G_CALLBACK(&on_fetch_load), f);
  g_signal_connect(f->view, "load-failed", G_CALLBACK(&on_fetch_failed), f);
  g_signal_connect(f->view, "decide-policy", G_CALLBACK(&on_fetch_policy), f);
  webkit_web_view_load_uri(f->view, address.c_str());
}

}  // namespace

void serve_page_sources(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &on_view_source_request, nullptr,
                                         nullptr);
  // Only a page of its own kind may show or open one: no site frames or opens another
  // site's source in the user's profile.
  webkit_security_manager_register_uri_scheme_as_display_isolated(webkit_web_context_get_security_manager(context),
                                                                  std::string(kScheme).c_str());
}

}  // namespace zv::platform::gtk_detail
