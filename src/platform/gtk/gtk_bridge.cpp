// The program's own scheme: its pages' assets, and the bridge that carries their commands
// to the backend and its events back to them.
#include "platform/gtk/gtk_shell_internal.h"

#include <glib-unix.h>
#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zv::platform::gtk_detail {

// --- Shell: the program's scheme and the bridge ----------------------------------------

void DesktopShell::on_app_scheme(WebKitURISchemeRequest* request, gpointer life) {
  if (auto alive = static_cast<std::weak_ptr<Life>*>(life)->lock()) {
    alive->shell->serve_asset(request);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the program is closing");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

namespace {

void refuse_asset(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_asset(WebKitURISchemeRequest* request, std::optional<Asset> asset, const std::string& path) {
  if (!asset) return refuse_asset(request, G_IO_ERROR_NOT_FOUND, "not found: " + path);
  auto* bytes_copy = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_copy->data(), bytes_copy->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, bytes_copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  if (!asset->headers.empty()) {
    // Once a response carries headers the engine reads its type from them, not from the
    // content type above: without it here, style sheets fail the nosniff check.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset->mime.c_str());
    for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void DesktopShell::serve_asset(WebKitURISchemeRequest* request) {
  auto refuse = [request](GIOErrorEnum code, const std::string& text) { refuse_asset(request, code, text); };
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Outside pages must not read or frame the program's pages, whatever context they share.
  auto requester = view_of(webkit_uri_scheme_request_get_web_view(request));
  if (!requester || !requester->options_.bridge) {
    // The log tells addresses without their queries and fragments.
    logf("shell: refused {} to a view without the bridge", uri.substr(0, uri.find_first_of("?#")));
    return refuse(G_IO_ERROR_PERMISSION_DENIED, "the program's pages open only in its own views");
  }
  if (!is_own_page(uri)) return refuse(G_IO_ERROR_NOT_FOUND, "not found: " + uri);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty()) path = "/";
  if (path == kBridgePath) return take_bridge_request(request, *requester);
  if (async_assets_) {
    std::string with_query = path;
    const auto hash = uri.find('#');
    if (const auto q = uri.find('?'); q != std::string::npos && (hash == std::string::npos || q < hash))
      with_query += uri.substr(q, hash == std::string::npos ? std::string::npos : hash - q);
    // The request stays alive until the route answers, whenever that is.
    g_object_ref(request);
    auto answer = [request, path](std::optional<Asset> asset) {
      answer_asset(request, std::move(asset), path);
      g_object_unref(request);
    };
    if (async_assets_(with_query, requester->label(), answer)) return;
    g_object_unref(request);
  }
  answer_asset(request, assets_ ? assets_(path, requester->label()) : std::nullopt, path);
}

namespace {

// The one answer a page awaits for one command it posted. The engine's request is a
// main-thread object, so it is finished and released there whichever thread drops the last
// reference; one dropped unanswered fails the page's call instead of leaving it waiting.
class BridgeRequest {
 public:
  explicit BridgeRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  BridgeRequest(const BridgeRequest&) = delete;
  BridgeRequest& operator=(const BridgeRequest&) = delete;

  ~BridgeRequest() {
    if (!request_) return;
    auto unanswered = [request = request_] {
      refuse_asset(request, G_IO_ERROR_FAILED, "no answer");
      g_object_unref(request);
    };
    on_main_loop(unanswered);
  }

  // Main thread only.
  void answer(BridgeAnswer value) {
    if (!request_) {
      log_line("bridge: a second answer to one message was dropped");
      return;
    }
    // Nothing of an answer is kept: the engine's memory cache would hold every one of them.
    answer_asset(request_, Asset{std::move(value).text(), "application/json", {{"Cache-Control", "no-store"}}},
                 std::string(kBridgePath));
    g_object_unref(request_);
    request_ = nullptr;
  }

 private:
  WebKitURISchemeRequest* request_;
};

std::string request_body(WebKitURISchemeRequest* request) {
  std::string text;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return text;
  char chunk[16384];
  for (gssize n; (n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  g_object_unref(in);
  return text;
}

// The writing end of a response the engine reads as it comes: bytes wait here while the
// engine has not taken the earlier ones. Main thread only; it owns itself from end() on,
// until everything is written (or the engine has stopped reading) and the socket is closed.
class ResponseWriter {
 public:
  explicit ResponseWriter(int fd) : fd_(fd) {}
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  void write(std::string text) {
    if (broken_) return;
    // A long answer is taken over, not copied.
    if (pending_.empty()) {
      pending_ = std::move(text);
    } else {
      pending_.append(text);
    }
    flush();
  }
  // Nothing more comes; the engine sees the end once all is written.
  void end() {
    ending_ = true;
    flush();
  }

 private:
  ~ResponseWriter() {
    if (watch_) g_source_remove(watch_);
    ::close(fd_);
  }

  void flush() {
    while (!broken_ && written_ < pending_.size()) {
      const ssize_t n = ::send(fd_, pending_.data() + written_, pending_.size() - written_, MSG_NOSIGNAL);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!watch_) watch_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
        return;
      } else {
        // The engine stopped reading (the page went away): nobody is left to tell.
        broken_ = true;
      }
    }
    pending_.clear();
    written_ = 0;
    if (ending_) delete this;
  }

  static gboolean on_writable(int, GIOCondition, gpointer self) {
    auto* writer = static_cast<ResponseWriter*>(self);
    writer->watch_ = 0;
    writer->flush();
    return G_SOURCE_REMOVE;
  }

  int fd_;
  std::string pending_;
  std::size_t written_ = 0;
  guint watch_ = 0;
  bool ending_ = false;
  bool broken_ = false;
};

// The answers to one batch of messages a page posted together: each goes out as soon as it
// is given, as a line of its own, [index, answer], so that a slow command holds back none
// of the others. The response ends once each member has had its one answer, or once
// nothing is left that could answer (the page fails the members still waiting).
class BatchAnswers {
 public:
  // Starts the response; false when no stream could be made for it (the request is
  // refused then, and the page fails every member).
  bool start(WebKitURISchemeRequest* request, std::size_t members) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
      refuse_asset(request, G_IO_ERROR_FAILED, "no answer");
      return false;
    }
    writer_ = new ResponseWriter(ends[1]);
    answered_.assign(members, false);
    left_ = members;
    GInputStream* stream = g_unix_input_stream_new(ends[0], TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return true;
  }
  BatchAnswers() = default;
  BatchAnswers(const BatchAnswers&) = delete;
  BatchAnswers& operator=(const BatchAnswers&) = delete;

  ~BatchAnswers() {
    if (!writer_) return;
    on_main_loop([writer = writer_] { writer->end(); });
  }

  // Main thread only.
  void answer(std::size_t index, BridgeAnswer value) {
    if (!writer_ || index >= answered_.size() || answered_[index]) {
      log_line("bridge: a second answer to one message was dropped");
      return;
    }
    const bool as_written = value.is_text();
    std::string text = std::move(value).text();
    // Lines part the answers. The shell's own writing puts no line break in a JSON text; a
    // command's text may hold one, but only as space between tokens (never inside a
    // string), so a space in its place reads the same.
    if (as_written) std::replace(text.begin(), text.end(), '\n', ' ');
    put(index, std::move(text));
  }
  // The member's command ended without answering: the page fails it now, as "no answer",
  // rather than when the whole batch is done. Main thread only.
  void unanswered(std::size_t index) {
    if (writer_ && index < answered_.size() && !answered_[index]) put(index, std::string("null"));
  }

 private:
  void put(std::size_t index, std::string text) {
    answered_[index] = true;
    writer_->write(fmt::format("[{},", index));
    writer_->write(std::move(text));
    writer_->write("]\n");
    if (--left_ == 0) {
      writer_->end();
      writer_ = nullptr;
    }
  }

  ResponseWriter* writer_ = nullptr;
  std::vector<bool> answered_;
  std::size_t left_ = 0;
};

// One member's way to its answer line: dropped unanswered, it fails the member alone.
class BatchMember {
 public:
  BatchMember(std::shared_ptr<BatchAnswers> batch, std::size_t index) : batch_(std::move(batch)), index_(index) {}
  BatchMember(const BatchMember&) = delete;
  BatchMember& operator=(const BatchMember&) = delete;
  ~BatchMember() {
    on_main_loop([batch = std::move(batch_), index = index_] { batch->unanswered(index); });
  }
  // Main thread only.
  void answer(BridgeAnswer value) { batch_->answer(index_, std::move(value)); }

 private:
  std::shared_ptr<BatchAnswers> batch_;
  std::size_t index_;
};

// Messages a page sent in one post: {"batch": [message, ...]}.
const Json* batch_of(const Json& body) {
  if (!body.is_object()) return nullptr;
  auto it = body.find("batch");
  return it != body.end() && it->is_array() && !it->empty() ? &*it : nullptr;
}

// Replies to the page from the main thread, whichever thread answers.
BridgeReply on_main_thread(std::function<void(BridgeAnswer)> answer) {
  return [answer = std::move(answer)](BridgeAnswer a) {
    on_main_loop([answer, a = std::move(a)]() mutable { answer(std::move(a)); });
  };
}

}  // namespace

void DesktopShell::take_bridge_request(WebKitURISchemeRequest* request, DesktopView& view) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST")
    return refuse_asset(request, G_IO_ERROR_NOT_SUPPORTED, "the command bridge takes only posted commands");
  const std::string page = view.url();
  Json body = Json::parse(request_body(request), nullptr, false);
  if (body.is_discarded()) body = nullptr;
  // Each member of a batch is a message of its own from here on, answered on its own line.
  std::vector<BridgeReply> replies;
  const Json* batch = batch_of(body);
  if (batch) {
    auto answers = std::make_shared<BatchAnswers>();
    if (!answers->start(request, batch->size())) return;
    for (std::size_t i = 0; i < batch->size(); ++i)
      replies.push_back(on_main_thread(
          [member = std::make_shared<BatchMember>(answers, i)](BridgeAnswer a) { member->answer(std::move(a)); }));
  } else {
    auto answer = std::make_shared<BridgeRequest>(request);
    replies.push_back(on_main_thread([answer](BridgeAnswer a) { answer->answer(std::move(a)); }));
  }
  auto refuse_all = [&replies](const char* why) {
    for (auto& reply : replies) reply(Json{{"ok", false}, {"error", why}});
  };
  // The engine names the origin of a post from anywhere else (a sandboxed frame inside a
  // program page, an outside page); the program's pages post to their own without one.
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    origin = soup_message_headers_get_one(headers, "Origin");
  // The access check behind the handler reads the same address; refusing here as well
  // keeps an outside page shown in a bridge view away from every command. A batch is
  // refused as a whole.
  if (!is_own_page(page) || (origin && std::string_view(origin) != kAppOrigin)) {
    logf("bridge: refused a message from {} in view {}", origin ? std::string(origin) : page, view.label());
    return refuse_all("the command bridge answers only the program's own pages");
  }
  if (!bridge_) return refuse_all("the command bridge is not ready");
  if (!batch) return bridge_(BridgeMessage{view.shared_from_this(), page, std::move(body)}, std::move(replies[0]));
  for (std::size_t i = 0; i < batch->size(); ++i)
    bridge_(BridgeMessage{view.shared_from_this(), page, (*batch)[i]}, std::move(replies[i]));
}

namespace {

// kEventDeliveryFunction for several events at once, `m` their messages as one JSON array;
// it throws at the end for the same reason.
constexpr std::string_view kEventBatchDeliveryFunction =
    "for(const e of JSON.parse(m))window.__ZV__&&window.__ZV__.emit(e[0],e[1],e[2]);throw 0;";

// How long a page's view keeps the events it was not handed, and how many at most: longer
// than any listen takes on its way to the shell; a listen says when it began, so a later one
// hears nothing from before it whatever is kept.
constexpr gint64 kHeldEventsKeptUs = 30 * G_USEC_PER_SEC;
constexpr std::size_t kHeldEventsKept = 2048;
constexpr std::size_t kHeldEventBytesKept = 4 << 20;

void deliver_to_page(WebKitWebView* web, std::string_view body, const std::string& m) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "m", g_variant_new_string(m.c_str()));
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(web, body.data(), static_cast<gssize>(body.size()), args, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
}

// Hands a page its events in one call: messages already numbered.
void deliver_messages(WebKitWebView* web, const std::vector<const std::string*>& messages) {
  if (messages.empty()) return;
  if (messages.size() == 1) return deliver_to_page(web, kEventDeliveryFunction, *messages[0]);
  std::string batch = "[";
  for (const std::string* m : messages) {
    if (batch.size() > 1) batch += ",";
    batch += *m;
  }
  batch += "]";
  deliver_to_page(web, kEventBatchDeliveryFunction, batch);
}

// event_delivery_message's array with the event's number as its third member.
std::string numbered(const std::string& message, std::uint64_t number) {
  return message.substr(0, message.size() - 1) + "," + std::to_string(number) + "]";
}

}  // namespace

void DesktopShell::emit_where(std::function<bool(const DesktopView&)> target, std::string_view event,
                              const Json& payload) {
  if (!is_main_thread()) {
    // A running timer announces its state in two events at once: each costs every program
    // page a call of its own, so events that follow one another with nothing queued for the
    // main loop between them share one. Anything queued in between (a posted task, a command's
    // answer) closes the batch, so they still come in the order they were sent.
    std::string message = event_delivery_message(event, payload);
    std::lock_guard l(event_batch_mutex_);
    if (!open_event_batch_ || open_event_batch_->queued_at != main_context_tasks_queued()) {
      auto batch = std::make_shared<EventBatch>();
      const bool queued = post([this, batch] {
        {
          std::lock_guard l(event_batch_mutex_);
          if (open_event_batch_ == batch) open_event_batch_.reset();
        }
        deliver_events(batch->events);
      });
      if (!queued) return;
      batch->queued_at = main_context_tasks_queued();
      open_event_batch_ = std::move(batch);
    }
    open_event_batch_->events.push_back({std::move(target), std::string(event), std::move(message)});
    return;
  }
  deliver_events({{std::move(target), std::string(event), event_delivery_message(event, payload)}});
}

void DesktopShell::deliver_events(const std::vector<PendingEvent>& events) {
  // Each event is numbered in the order it goes out: a page that hears events held for it
  // puts them back in their place among those it was handed meanwhile.
  std::vector<std::string> messages;
  messages.reserve(events.size());
  for (const auto& e : events) messages.push_back(numbered(e.message, ++events_numbered_));
  std::vector<const std::string*> handed;
  for (const auto& [label, v] : views_) {
    // Only the program's own pages hear events, even in a bridge view gone elsewhere.
    if (!v->alive_ || !v->options_.bridge || !is_own_page(v->url())) continue;
    // A page is called only for the events it listens to: at rest the timer's tick would
    // otherwise wake every program page, the rail too, to hear nothing.
    handed.clear();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!events[i].target(*v)) continue;
      if (v->listens_to(events[i].name))
        handed.push_back(&messages[i]);
      else
        v->hold(events[i].name, messages[i]);
    }
    deliver_messages(v->web_, handed);
  }
}

void DesktopView::hold(std::string_view name, const std::string& message) {
  const gint64 now = g_get_real_time();
  auto& held = listening_.held;
  while (!held.empty() && (held.size() >= kHeldEventsKept || now - held.front().at > kHeldEventsKeptUs ||
                           listening_.held_bytes + message.size() > kHeldEventBytesKept)) {
    listening_.held_bytes -= held.front().message.size();
    held.pop_front();
  }
  listening_.held_bytes += message.size();
  held.push_back({now, std::string(name), message});
}

Json DesktopView::page_listens(std::uint64_t id, const std::string& event, double since_ms,
                               const std::string& document) {
  Json missed = Json::array();
  if (!alive_) return missed;
  listening_.told = true;
  // A new document listens afresh: what the one before listened to goes with it.
  if (!document.empty() && document != listening_.document) {
    listening_.document = document;
    listening_.names_by_id.clear();
    listening_.names.clear();
  }
  listening_.names_by_id[id] = event;
  // A name listened to already was handed all along.
  if (listening_.names[event]++ > 0) return missed;
  // What went out of the name after the page began to listen, while this was on its way,
  // goes back with the answer; what went out before is of a time the page did not listen in.
  const double since_us = since_ms * 1000.0;
  for (const auto& h : listening_.held)
    if (h.name == event && static_cast<double>(h.at) >= since_us) {
      auto m = Json::parse(h.message, nullptr, false);
      if (!m.is_discarded()) missed.push_back(std::move(m));
    }
  std::erase_if(listening_.held, [&](const HeldEvent& h) {
    if (h.name != event) return false;
    listening_.held_bytes -= h.message.size();
    return true;
  });
  return missed;
}

void DesktopView::page_stops_listening(std::uint64_t id) {
  auto it = listening_.names_by_id.find(id);
  if (it == listening_.names_by_id.end()) return;
  auto n = listening_.names.find(it->second);
  if (n != listening_.names.end() && --n->second <= 0) listening_.names.erase(n);
  listening_.names_by_id.erase(it);
}

void DesktopShell::emit_to_all(std::string_view event, const Json& payload) {
  emit_where([](const DesktopView&) { return true; }, event, payload);
}

void DesktopShell::emit_to_window(std::string_view window_label, std::string_view event, const Json& payload) {
  emit_where([label = std::string(window_label)](const DesktopView& v) { return v.window_label_ == label; }, event,
             payload);
}

void DesktopShell::emit_to_view(std::string_view view_label, std::string_view event, const Json& payload) {
  emit_where([label = std::string(view_label)](const DesktopView& v) { return v.label() == label; }, event, payload);
}

}  // namespace zv::platform::gtk_detail
