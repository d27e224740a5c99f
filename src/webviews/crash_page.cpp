/*
 * Counts how often a tab's page process has exited lately, and builds the HTML shown in place of a
 * page that crashed or could not be loaded. The counts live in one locked map, and both counting
 * and reading first drop stale entries. The two page builders keep no state: the caller turns a
 * count into `repeated` and passes in a nonce, such as one from crash_nonce. Host and error text
 * are escaped and the nonce is filtered before they join the markup. A button carries its message
 * name and nonce in data attributes; the inline script does no more than set the focus.
 */
#include "webviews/crash_page.h"

#include <stdexcept>

#include "core/html.h"
#include "core/random.h"
#include "webviews/signin.h"

namespace zv::webviews {

namespace {
constexpr std::int64_t kExitWindowSeconds = 600;

// Works on the whole map, not one tab, so entries of tabs that are never asked about again go too.
// The caller must hold the lock on the map.
void drop_old(std::map<std::string, RendererExits::Entry>& entries, std::int64_t now) {
  // The division drops the fraction before comparing: an age of 599999 ms counts as 599 s and
  // stays, 600000 ms counts as 600 s and goes.
  std::erase_if(entries, [now](const auto& kv) { return (now - kv.second.last_ms) / 1000 >= kExitWindowSeconds; });
}
}  // namespace

std::uint32_t RendererExits::count_renderer_exits(const std::string& tab_id) {
  auto list = entries_.lock();
  if (!list) return 1;
  const std::int64_t now = clock_.steady_ms();
  // Must run before the lookup below, so that a stale entry is gone and the count starts again
  // from 0 instead of carrying on an old run.
  drop_old(**list, now);
  auto& e = (**list)[tab_id];
  e.count += 1;
  // Each exit restarts the window. Exits at 0 s, 500 s and 1000 s give 1, 2 and 3, although the
  // first and last are more than 600 s apart.
  e.last_ms = now;
  return e.count;
}

std::uint32_t RendererExits::renderer_failure_count(const std::string& tab_id) {
  auto list = entries_.lock();
  if (!list) return 0;
  drop_old(**list, clock_.steady_ms());
  // Looks up with find, since operator[] would add an empty entry for a tab that has had no exit.
  // Reading leaves last_ms alone, so asking does not prolong a run.
  auto it = (*list)->find(tab_id);
  return it == (*list)->end() ? 0 : it->second.count;
}

void RendererExits::poison_for_tests() {
  try {
    // The guard has to be alive at the throw, so that it is destroyed while the exception unwinds.
    // The catch then keeps the exception from the calling test.
    auto list = entries_.lock();
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
}

std::string display_host(std::string_view url) { return url_host_part(url); }

std::string crash_nonce() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  // Lower case matters: script_safe_nonce drops A to F, so upper-case digits would be lost on the
  // way into the page.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, then low half: the byte 0xA7 becomes "a7", and 16 bytes become 32 digits.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

namespace {

// Only hexadecimal digits ever reach the page's script.
std::string script_safe_nonce(std::string_view nonce) {
  // Other characters are left out rather than refused: "A7-f" comes out as "7f", and a nonce with
  // no accepted digit comes out empty. What remains can stand in a quoted attribute without
  // escaping.
  std::string out;
  for (char c : nonce)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
  return out;
}
}  // namespace

std::string crash_page_html(std::string_view host, bool repeated, std::string_view nonce) {
  // Escaped once, here. A second pass further down would show the user the entities themselves,
  // "&amp;" for "&".
  const std::string escaped = escape_html(host);
  const std::string n = script_safe_nonce(nonce);
  std::string html;
  html +=
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><style>\n";
  html += "*{box-sizing:border-box}html,body{height:100%;margin:0}\n";
  html +=
      "body{display:flex;align-items:center;justify-content:center;background:#f6f7fb;color:#1f2330;font-family:-apple-"
      "system,BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif;-webkit-user-select:none;user-select:"
      "none}\n";
  html += ".card{max-width:430px;padding:40px 32px;text-align:center}\n";
  html +=
      ".face{width:72px;height:72px;margin:0 auto 22px;border-radius:20px;background:#ece9fb;display:flex;align-items:"
      "center;justify-content:center;color:#534ab7}\n";
  html += "h1{font-size:20px;font-weight:600;margin:0 0 10px}\n";
  html += "p{font-size:14px;line-height:1.5;color:#5b6072;margin:0 0 6px}\n";
  html += ".host{font-weight:600;color:#1f2330;word-break:break-all;margin:0 0 4px}\n";
  html += ".hint{font-size:12.5px;color:#8a8fa0;margin:18px 0 26px}\n";
  html +=
      "button{appearance:none;border:0;cursor:pointer;font:inherit;font-weight:600;font-size:14px;color:#fff;background:"
      "#534ab7;padding:11px 26px;border-radius:999px}\n";
  html += "button:hover{background:#463db0}button:active{transform:translateY(1px)}\n";
  html += "</style></head><body><div class=\"card\">\n";
  html +=
      "<div class=\"face\"><svg width=\"40\" height=\"40\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
      "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><circle cx=\"12\" cy=\"12\" "
      "r=\"9\"/><path d=\"M8.5 15.5c.9-1 2.1-1.5 3.5-1.5s2.6.5 3.5 1.5\"/><line x1=\"9\" y1=\"9.5\" x2=\"9.01\" "
      "y2=\"9.5\"/><line x1=\"15\" y1=\"9.5\" x2=\"15.01\" y2=\"9.5\"/></svg></div>\n";
  html += "<h1>This page stopped working</h1>\n";
  // An address without a host gets no host line, rather than an empty paragraph with its margins.
  if (!escaped.empty()) html += "<p class=\"host\">" + escaped + "</p>";
  html += "\n";
  // This text promises a Repair button, which is added by a second test of `repeated` below. The
  // two must stay in step.
  if (repeated) {
    html +=
        "<p>This page keeps stopping - that usually means this Workspace's browser cache has a damaged entry, and "
        "reloading will never fix it.</p><p class=\"hint\">Repair clears this Workspace's page cache and reopens it. "
        "You stay signed in to your sites.</p>";
  } else {
    html +=
        "<p>Something went wrong while displaying it. Reloading the page usually fixes it.</p><p class=\"hint\">If it "
        "keeps happening, you'll get a Repair option here.</p>";
  }
  // The isolated world's script posts a press of these (and Enter or Ctrl+R) with the nonce.
  html += "\n<button id=\"r\" autofocus data-zv-post=\"crashreload\" data-zv-keys=\"enter ctrl-r\" data-zv-n=\"" + n +
          "\">Reload page</button>\n";
  // Carries the same nonce as Reload but names no keys, so Enter and Ctrl+R stay tied to reloading
  // and not to clearing the cache.
  if (repeated)
    html += "<button data-zv-post=\"crashrepair\" data-zv-n=\"" + n +
            "\" style=\"margin-left:10px;background:#1f2330\">Repair &amp; reopen</button>";
  html += "\n</div><script>\n";
  // Asks for the focus again besides the autofocus attribute. An error here is swallowed, as the
  // page works without the focus.
  html += "try{document.getElementById('r').focus();}catch(e){}\n";
  html += "</script></body></html>";
  return html;
}

std::string load_failure_text(int web_error) {
  // A status not listed gets the general sentence, so the page has something to say for any
  // number.
  switch (web_error) {
    case 6:
      return "The server could not be reached from this network.";
    case 7:
      return "The server took too long to answer.";
    case 9:
      return "The connection was cut off.";
    case 10:
      return "The connection was reset.";
    case 11:
      return "The network connection was lost.";
    case 12:
      return "The server refused the connection.";
    case 13:
      return "The server’s address could not be found.";
    default:
      return "The page could not be loaded.";
  }
}

std::string load_failed_page_html(std::string_view host, int web_error, std::string_view engine_error,
                                  std::string_view nonce) {
  const std::string escaped = escape_html(host);
  const std::string n = script_safe_nonce(nonce);
  std::string html;
  html +=
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><meta name=\"color-scheme\" content=\"light dark\"><title>";
  // The title takes the escaped host too: a raw "</title>" in it would end the element early.
  html += escaped.empty() ? "Page not reached" : escaped;
  html += "</title><style>\n";
  html += "*{box-sizing:border-box}html,body{height:100%;margin:0}\n";
  html +=
      "body{display:flex;align-items:center;justify-content:center;background:#f6f7fb;color:#1f2330;font-family:-apple-"
      "system,BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif}\n";
  html += ".card{max-width:460px;padding:40px 32px;text-align:center}\n";
  html +=
      ".face{width:72px;height:72px;margin:0 auto 22px;border-radius:20px;background:#ece9fb;display:flex;align-items:"
      "center;justify-content:center;color:#534ab7}\n";
  html += "h1{font-size:20px;font-weight:600;margin:0 0 10px}\n";
  html += "p{font-size:14px;line-height:1.5;color:#5b6072;margin:0 0 6px}\n";
  html += ".host{font-weight:600;color:#1f2330;word-break:break-all;margin:0 0 4px}\n";
  html += ".hint{font-size:12.5px;color:#8a8fa0;margin:18px 0 26px;word-break:break-word}\n";
  html +=
      "button{appearance:none;border:0;cursor:pointer;font:inherit;font-weight:600;font-size:14px;color:#fff;background:"
      "#534ab7;padding:11px 26px;border-radius:999px}\n";
  html += "button:hover{background:#463db0}button:active{transform:translateY(1px)}\n";
  // Must follow the light rules: a media query adds no weight, so at equal specificity the later
  // rule wins. The dark button:hover is needed as well, because the light one outranks a plain
  // button rule. The heading has no colour of its own and takes the body's.
  html +=
      "@media (prefers-color-scheme: dark){body{background:#121128;color:#ecebf7}.face{background:#2b2660;color:#b8b1ff}"
      "p{color:#aaa7c4}.host{color:#f3f2fb}.hint{color:#85829f}button{background:#6b61d6}"
      "button:hover{background:#7a71e0}}\n";
  html += "</style></head><body><div class=\"card\">\n";
  // A cloud with a stroke through it.
  html +=
      "<div class=\"face\"><svg width=\"40\" height=\"40\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
      "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M7 18h10.5a3.5 3.5 0 0 0 "
      ".6-6.95A5.5 5.5 0 0 0 7.4 9.2 4.5 4.5 0 0 0 7 18z\"/><line x1=\"4\" y1=\"4\" x2=\"20\" y2=\"20\"/></svg></div>\n";
  // The curly apostrophe here, like the one in load_failure_text, is not ASCII and relies on the
  // utf-8 charset declared in the head.
  html += "<h1>This page can’t be reached</h1>\n";
  if (!escaped.empty()) html += "<p class=\"host\">" + escaped + "</p>";
  html += "\n<p>" + escape_html(load_failure_text(web_error)) + "</p>";
  // The engine's words are escaped like the host. When there are none, general advice fills the
  // same paragraph, whose margins set the button apart from the text.
  if (!engine_error.empty()) html += "<p class=\"hint\">" + escape_html(engine_error) + "</p>";
  else html += "<p class=\"hint\">Check the address and the network connection, then try again.</p>";
  // Enter is the one key named here; unlike the crash page's Reload button, this one does not list
  // ctrl-r.
  html += "\n<button id=\"r\" autofocus data-zv-post=\"loadretry\" data-zv-keys=\"enter\" data-zv-n=\"" + n +
          "\">Try again</button>\n";
  html += "</div><script>\n";
  html += "try{document.getElementById('r').focus();}catch(e){}\n";
  html += "</script></body></html>";
  return html;
}

}  // namespace zv::webviews
