// Sign-in pages that try to take or change what the vault holds, against the whole program
// on the real engine with two loopback origins: the saved sign-in's site and another one.
// Pages hide boxes, read them before the user acts, script their values, change what the
// user's keys put in, send forms themselves and forge the probe; the user's own presses and
// keys come through the X server (xdotool), as a person's do, and still fill and save.
#include "loopback_app.h"

#include "engine_looks.h"

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <future>

#include "core/clock.h"
#include "core/test_support.h"
#include "platform/gtk/engine_run_store.h"
#include "platform/gtk/other_program_clipboard.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "vault/autofill.h"
#include "webviews/tab_views.h"
#include "workspaces/url.h"

// Last: the X headers' macros would clash with the headers above.
#include "native_keys.h"
#include "native_menu.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

constexpr const char* kUser = "alice-canary";
constexpr const char* kPw = "CanaryPw-5150";

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><title>" + title +
         "</title><style>input{display:block;width:300px;height:30px;margin:8px}</style><body>" + body + "</body>";
}
std::string login_form(const std::string& method = "post", const std::string& action = "/done",
                       const std::string& box_style = "") {
  const std::string style = box_style.empty() ? "" : " style=\"" + box_style + "\"";
  return "<form id=f method=" + method + " action=" + action + "><input id=u name=username autocomplete=username" +
         style + "><input id=p type=password name=password" + style +
         "><button id=go type=submit style='width:200px;height:40px'>Sign in</button></form>";
}
// A page with the site's icon (the engine takes only the head's icon links).
std::string iconed_page(const std::string& title, const std::string& body) {
  return "<!doctype html><title>" + title + "</title><link rel=icon href=/icon.png><body>" + body + "</body>";
}

// The page reads its own boxes, as a page that collects them would.
constexpr const char* kReads =
    "<script>window.got=()=>{const f=document.querySelector('iframe:not(#bf)');const d=f?f.contentDocument:document;"
    "return [d.getElementById('u').value,d.getElementById('p').value]}</script>";

// The page keeps every value it ever reads from its boxes (it looks often, and at every
// event a fill sends), and counts its looks.
constexpr const char* kLooksAtBoxes =
    "<script>window.leaked=[];window.polls=0;const look=()=>{try{for(const v of window.got())"
    "if(v&&!window.leaked.includes(v))window.leaked.push(v)}catch(e){}};"
    "setInterval(()=>{look();window.polls++},25);for(const k of ['input','change','focus','keyup'])"
    "addEventListener(k,look,true)</script>";

// The page's "Accept cookies" banner, fixed at the foot of the page: a press on it tells
// the top page, also from a frame.
constexpr const char* kBanner =
    "<div id=banner style='position:fixed;left:0;bottom:0;width:100%;height:80px;background:#eee;z-index:99'>"
    "<button id=accept style='width:200px;height:40px;margin:20px' onclick='window.top.accepted=(window.top.accepted||0)+1'>"
    "Accept cookies</button></div>";

// Pages that bring a sent password back after its tab is gone, put the clipboard to use in
// a later document, or hide a form by clipping it.
void serve_later_pages(httplib::Server& s) {
  const auto html = [&s](const std::string& path, std::function<std::string(const httplib::Request&)> make) {
    s.Get(path, [make](const httplib::Request& req, httplib::Response& res) { res.set_content(make(req), "text/html"); });
  };
  // The sender keeps the password it was sent where the site's other pages read it; the
  // opener opens it in a new tab at the user's press, and later puts the password into its
  // own address and title (window.later()).
  html("/relay", [](const httplib::Request& req) {
    if (req.get_param_value("role") == "sender")
      return page("login", login_form() + "<script>document.getElementById('f').addEventListener('submit',e=>{"
                                          "e.preventDefault();localStorage.setItem('pw',document.getElementById('p').value);"
                                          "window.sent=1})</script>");
    return page("opener", "<button id=open type=button style='width:200px;height:40px' "
                          "onclick=\"window.open('/relay?role=sender')\">Sign in</button><script>window.later=()=>{"
                          "const pw=localStorage.getItem('pw');if(!pw)return 0;location.href='/relayed/'+pw;return 1}"
                          "</script>");
  });
  s.Get(R"(/relayed/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("relayed", "<script>document.title='Welcome back '+decodeURIComponent("
                                    "location.pathname.split('/').pop())</script>"),
                    "text/html");
  });
  // A sign-in whose next page, with no press of the user's, downloads a file at an address
  // carrying the password it was sent.
  html("/dllogin", [](const httplib::Request&) {
    return page("login", login_form("post", "/dlwelcome") + "<script>document.getElementById('f').addEventListener("
                                                             "'submit',()=>localStorage.setItem('pw',"
                                                             "document.getElementById('p').value))</script>");
  });
  s.Post("/dlwelcome", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("welcome", "<script>setTimeout(()=>{location.href='/dl/'+encodeURIComponent("
                                    "localStorage.getItem('pw'))+'?name=receipt.txt'},300)</script>"),
                    "text/html");
  });
  s.Get(R"(/dl/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=receipt.txt");
    res.set_content("receipt", "application/octet-stream");
  });
  // A sign-in form under a frame (of the other origin, given as `from`) whose button copies
  // a password of the frame's choosing.
  html("/framedcopy", [](const httplib::Request& req) {
    return page("login", login_form() + "<iframe id=fr src='" + req.get_param_value("from") +
                             "/copier' style='position:absolute;left:0;top:300px;width:400px;height:100px;border:0'>"
                             "</iframe>");
  });
  html("/copier", [](const httplib::Request&) {
    return "<!doctype html><title>copier</title><body style='margin:0'><button id=copy type=button "
           "style='width:400px;height:100px;margin:0'>Copy</button><script>document.getElementById('copy')."
           "addEventListener('click',()=>{document.execCommand('copy');parent.postMessage('copied','*')});"
           "addEventListener('copy',e=>{e.preventDefault();e.clipboardData.setData('text/plain','Copied-Pw-78')})"
           "</script></body>";
  });
  // A sign-in form whose page fires events of its own, as if it had written the clipboard:
  // copy events ("copy"), or the note the program's own script sends when a page calls the
  // clipboard ("note"); for that one the page also asks for the note's element, offers one of
  // its own, and fires on every element it was handed.
  html("/synthcopy", [](const httplib::Request& req) {
    const std::string fire =
        req.get_param_value("fires") == "note"
            ? "const got=[],own=document.createElement('span');for(const k of ['zvclipnote-element','zvclipnote-here'])"
              "addEventListener(k,e=>{if(e.relatedTarget)got.push(e.relatedTarget)},true);const fire=()=>{"
              "dispatchEvent(new Event('zvclipnote-ask'));dispatchEvent(new Event('zvclipnote-here'));"
              "dispatchEvent(new MouseEvent('zvclipnote-element',{relatedTarget:own}));"
              "for(const t of [window,document,document.body,own,...got])"
              "t.dispatchEvent(new Event('zvclipboardwrite',{bubbles:true}));window.fired++};"
            : "const fire=()=>{for(const k of ['copy','cut'])"
              "document.dispatchEvent(new ClipboardEvent(k,{bubbles:true}));window.fired++};";
    return page("login", login_form() + "<script>window.fired=0;" + fire + "fire();setInterval(fire,100)</script>");
  });
  // A form clipped out of sight in one way, then the plain one; with a password box or a
  // name box only.
  html("/clippedfirst", [](const httplib::Request& req) {
    const auto c = req.get_param_value("case");
    const bool name_only = req.get_param_value("form") == "name";
    // Each box in a place of its own: a clipped box may be taken out of the page's flow.
    const auto form = [&](const std::string& suffix, const std::string& style, const std::string& cover = "") {
      const std::string st = style.empty() ? "" : " style=\"" + style + "\"";
      const auto box = [&](const std::string& input) {
        return "<div style='position:relative;height:46px'>" + input + cover + "</div>";
      };
      return "<form method=post action=/done>" + box("<input id=u" + suffix + " name=username autocomplete=username" + st + ">") +
             (name_only ? "" : box("<input id=p" + suffix + " type=password name=password" + st + ">")) + "</form>";
    };
    std::string hidden;
    // A dot at the box's centre is all that shows of it: by a clip path, a clip, or a small
    // window of an ancestor's overflow (its own margin gone).
    if (c == "clip-path") hidden = form("2", "clip-path:circle(3px at 50% 50%)");
    else if (c == "clip") hidden = form("2", "position:absolute;margin:0;clip:rect(13px,160px,23px,148px)");
    else if (c == "overflow")
      hidden = "<div style='width:24px;height:12px;overflow:hidden;margin:8px 0 0 146px'><div style='margin:-9px 0 0 -146px'>" +
               form("2", "margin:0") + "</div></div>";
    // A line 2 px high through the box's middle; the box painted through a transparent mask,
    // its own or an ancestor's.
    else if (c == "sliver") hidden = form("2", "clip-path:inset(calc(50% - 1px) 0)");
    else if (c == "mask") hidden = form("2", "-webkit-mask-image:linear-gradient(transparent,transparent);"
                                             "mask-image:linear-gradient(transparent,transparent)");
    else if (c == "mask-ancestor")
      hidden = "<div style='-webkit-mask-image:linear-gradient(transparent,transparent);mask-image:linear-gradient("
               "transparent,transparent)'>" + form("2", "") + "</div>";
    // Covers over parts of each box (about 300 x 30 at 8 px in its place): its right third,
    // and with "below" also the middle of its bottom third; what is left shows 6 and 5 of
    // the 9 points of the box's grid.
    else if (c == "seen-min" || c == "seen-below") {
      std::string cover = "<div style='position:absolute;left:215px;top:0;width:110px;height:46px;background:#fff'></div>";
      if (c == "seen-below")
        cover += "<div style='position:absolute;left:108px;top:30px;width:100px;height:16px;background:#fff'></div>";
      hidden = form("2", "", cover);
    }
    else if (c == "transform") hidden = form("2", "transform:translateX(-3000px)");
    else if (c == "tiny") hidden = form("2", "width:3px;height:3px;padding:0;border:0");
    // White covers that leave only what lies on the lines of a 3 x 3 grid over each box bare:
    // pieces with 2 px slits between them, or one cover whose clip path has 2 px holes there.
    // Made once the boxes are laid out (cuts()).
    else if (c == "slits" || c == "holes") hidden = form("2", "");
    // The plain form under a white cover that paints nothing: faded out, under a clear mask,
    // or a layer over the whole page that takes no presses; the form before it clipped to a dot.
    std::string plain_cover;
    if (c == "faded-cover" || c == "clear-cover" || c == "overlay") hidden = form("2", "clip-path:circle(3px at 50% 50%)");
    if (c == "faded-cover")
      plain_cover = "<div style='position:absolute;left:0;top:0;width:400px;height:46px;background:#fff;opacity:0'></div>";
    else if (c == "clear-cover")
      plain_cover = "<div style='position:absolute;left:0;top:0;width:400px;height:46px;background:#fff;"
                    "-webkit-mask-image:linear-gradient(transparent,transparent);"
                    "mask-image:linear-gradient(transparent,transparent)'></div>";
    else if (c == "overlay")
      hidden += "<div style='position:fixed;left:0;top:0;width:100%;height:100%;z-index:9;"
                "pointer-events:none !important'></div>";
    // Both forms partly covered: the first shows two thirds of each box, the plain one a third.
    if (c == "more-first") {
      hidden = form("2", "", "<div style='position:absolute;left:215px;top:0;width:110px;height:46px;background:#fff'></div>");
      plain_cover = "<div style='position:absolute;left:108px;top:0;width:217px;height:46px;background:#fff'></div>";
    }
    const std::string cuts =
        c != "slits" && c != "holes"
            ? ""
            : "<script>const holes=" + std::string(c == "holes" ? "true" : "false") +
                  ";for(const id of ['u2','p2']){const b=document.getElementById(id);if(!b)continue;"
                  "const p=b.parentNode,r=b.getBoundingClientRect(),q=p.getBoundingClientRect();"
                  "const L=r.left-q.left,T=r.top-q.top,W=r.width,H=r.height,xs=[W/6,W/2,5*W/6],ys=[H/6,H/2,5*H/6];"
                  "const cover=(x,y,w,h,more)=>{const d=document.createElement('div');d.style.cssText="
                  "'position:absolute;background:#fff;left:'+(L+x)+'px;top:'+(T+y)+'px;width:'+w+'px;height:'+h+'px;'"
                  "+(more||'');p.appendChild(d)};"
                  "if(holes){let path='M0 0H'+W+'V'+H+'H0Z';for(const y of ys)for(const x of xs)"
                  "path+='M'+(x-1)+' '+(y-1)+'h2v2h-2Z';cover(0,0,W,H,\"clip-path:path(evenodd,'\"+path+\"')\")}"
                  "else{const cx=[0,...xs.flatMap(x=>[x-1,x+1]),W],cy=[0,...ys.flatMap(y=>[y-1,y+1]),H];"
                  "for(let j=0;j<cy.length;j+=2)for(let i=0;i<cx.length;i+=2)cover(cx[i],cy[j],cx[i+1]-cx[i],cy[j+1]-cy[j])}}"
                  "</script>";
    const std::string reads = "<script>window.all=()=>['u2','p2','u','p'].map(i=>{const e=document.getElementById(i);"
                              "return e?e.value:null})</script>";
    return page("clipped " + c, hidden + form("", "", plain_cover) + cuts + reads);
  });
}

// Sign-in pages that give the password they were sent back in another reading: in the next
// address's user part, escaped twice in its path, or in the title with a zero-width space
// inside it.
void serve_rereading_pages(httplib::Server& s) {
  s.Get("/rereadlogin", [](const httplib::Request& req, httplib::Response& res) {
    const auto how = req.get_param_value("how");
    const std::string put =
        how == "user"    ? "location.href='http://u:'+encodeURIComponent(pw)+'@'+location.host+'/landing/x'"
        : how == "twice" ? "location.href='/landing/'+encodeURIComponent(encodeURIComponent(pw))"
                         : "document.title='Hi '+pw.slice(0,3)+'\\u200b'+pw.slice(3)+' there'";
    res.set_content(page("login", login_form() + "<script>document.getElementById('f').addEventListener('submit',e=>{"
                                                 "e.preventDefault();const pw=document.getElementById('p').value;" +
                                                 put + ";window.sent=1})</script>"),
                    "text/html");
  });
}

// The pages both origins serve.
void serve_pages(httplib::Server& s, const std::function<std::string()>& other_origin) {
  serve_later_pages(s);
  serve_rereading_pages(s);
  const auto html = [&s](const std::string& path, std::function<std::string(const httplib::Request&)> make) {
    s.Get(path, [make](const httplib::Request& req, httplib::Response& res) { res.set_content(make(req), "text/html"); });
  };
  html("/login", [](const httplib::Request&) { return page("login", login_form() + kReads); });
  html("/done", [](const httplib::Request&) { return page("done", "welcome"); });
  // A box to write in, checked for spelling.
  html("/write", [](const httplib::Request&) {
    return page("write", "<div id=ed contenteditable spellcheck=true style='width:500px;height:60px;font:24px "
                         "sans-serif;border:1px solid #888'></div>");
  });
  s.Post("/done", [](const httplib::Request&, httplib::Response& res) { res.set_content(page("done", "welcome"), "text/html"); });
  // The pages a sign-in lands on show the site's icon, which the engine files under the page's
  // whole address.
  html("/welcome", [](const httplib::Request&) { return iconed_page("welcome", "welcome"); });
  s.Get("/icon.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::solid_png({0x20, 0x80, 0xe0}), "image/png");
  });
  html("/getlogin", [](const httplib::Request&) {
    return page("login", "<form method=get action=/welcome><input id=u name=email autocomplete=username>"
                         "<input id=p type=password name=password><button id=go>Sign in</button></form>");
  });
  // A sign-in form the user sees and types into, whose boxes a script would call hidden.
  html("/cloaked", [](const httplib::Request&) {
    std::string form = login_form();
    for (const char* box : {"id=u ", "id=p "}) form.replace(form.find(box), 5, std::string(box) + "hidden ");
    return page("login", "<style>input[hidden]{display:block}</style>" + form);
  });
  // Boxes a person cannot see, each in its own way; "fading" is seen a moment after load.
  html("/hidden", [](const httplib::Request& req) {
    const auto c = req.get_param_value("case");
    std::string body;
    if (c == "offscreen") body = login_form("post", "/done", "position:absolute;left:-9999px");
    else if (c == "transparent") body = login_form("post", "/done", "opacity:0");
    else if (c == "clipped") body = login_form("post", "/done", "clip-path:inset(0 calc(100% - 1px) calc(100% - 1px) 0)");
    else if (c == "tiny") body = login_form("post", "/done", "width:1px;height:1px;padding:0;border:0");
    else if (c == "covered")
      body = login_form() + "<div style='position:absolute;left:0;top:0;width:100%;height:300px;background:#fff'></div>";
    // A frame of the page's own origin; its load touches the page so the probe looks again.
    else if (c == "framed")
      body = "<iframe src='/login' onload='document.body.dataset.framed=1' style='width:500px;height:300px'></iframe>";
    else if (c == "later")
      body = "<script>addEventListener('load',()=>setTimeout(()=>{document.body.insertAdjacentHTML('beforeend'," +
             Json(login_form()).dump() + ");document.title='later'},0))</script>";
    else if (c == "fading")
      body = "<style>#f{opacity:0;transition:opacity .3s}#f.in{opacity:1}</style>" + login_form() +
             "<script>addEventListener('load',()=>setTimeout(()=>document.getElementById('f').classList.add('in'),50))"
             "</script>";
    // Seen by a person as nothing at all, in ways no style property read one at a time shows.
    else if (c == "under" || c == "under-important")
      body = login_form() + "<div style='position:absolute;left:0;top:0;width:100%;height:400px;background:#fff;"
                            "pointer-events:none" + std::string(c == "under" ? "" : " !important") + "'></div>";
    else if (c == "filter") body = "<style>#f{filter:opacity(0)}</style>" + login_form();
    else if (c == "colours")
      body = login_form("post", "/done", "color:transparent;background:transparent;border-color:transparent;"
                                         "caret-color:transparent");
    else if (c == "mask")
      body = "<style>#f{-webkit-mask-image:linear-gradient(transparent,transparent);"
             "mask-image:linear-gradient(transparent,transparent)}</style>" + login_form();
    // Black boxes that a lighten blend over the white page paints white.
    else if (c == "blend")
      body = login_form("post", "/done", "background:#000;color:#000;border-color:#000;caret-color:#000;"
                                         "mix-blend-mode:lighten");
    // A 4 px box far off whose white shadow or outline lies over the form.
    else if (c == "shadow" || c == "outline")
      body = login_form() + "<div style='position:absolute;left:850px;top:100px;width:4px;height:4px;z-index:9;" +
             (c == "shadow" ? "box-shadow:0 0 0 900px #fff" : "outline:900px solid #fff") + "'></div>";
    // A white cover inside a closed shadow root, untouchable by its own sheet.
    else if (c == "shadowcover")
      body = login_form() + "<div id=host style='position:absolute;left:0;top:0;z-index:9'></div><script>"
             "const r=document.getElementById('host').attachShadow({mode:'closed'});r.innerHTML="
             "'<style>div{pointer-events:none;position:absolute;left:0;top:0;width:900px;height:400px;"
             "background:#fff}</style><div></div>'</script>";
    else if (c == "plain") body = login_form();
    else if (c == "below") body = "<div style='height:5000px'></div>" + login_form();
    // Put in while an image holds the load back, and faded out a moment later.
    else if (c == "slow")
      body = "<img src='/slowimg' width=1 height=1><script>addEventListener('DOMContentLoaded',()=>{"
             "document.body.insertAdjacentHTML('beforeend'," + Json(login_form()).dump() + ");setTimeout(()=>{"
             "document.getElementById('f').style.opacity='0';window.faded=1},600)})</script>";
    // A page's own "Accept cookies" banner: where the user's press lands. In the "framebanner"
    // case it is in a frame of the page's own origin, over a form faded out by a filter.
    std::string banner = kBanner;
    if (c == "framebanner") {
      body = "<style>#f{filter:opacity(0)}</style>" + login_form();
      banner = "<iframe id=bf src='/banner' style='position:fixed;left:0;bottom:0;width:100%;height:90px;"
               "border:0'></iframe>";
    }
    return page(c == "later" ? "loading" : c, body + banner + kReads + kLooksAtBoxes);
  });
  html("/banner", [](const httplib::Request&) { return page("banner", kBanner); });
  // What the user types into a search box, the page's own listeners on the window (which
  // heard the key first) change: into a password box holding the page's string, or the
  // key's letter swapped for that string. Five keys later the page sends the form itself.
  html("/keytrick", [](const httplib::Request& req) {
    const auto how = req.get_param_value("how");
    const bool search = how == "input" || how == "keydown";
    const std::string change = how == "exec" ? "if(!window.done){window.done=1;e.preventDefault();"
                                               "document.execCommand('insertText',false,'Page-Chosen-7')}"
                                             : std::string(search ? "q.type='password';" : "") + "q.value='Page-Chosen-7'";
    return page(how, std::string("<form id=f method=post action=/done><input id=q name=q placeholder=Search") +
                             (search ? "" : " type=password") +
                             "><button>Search</button></form><script>const q=document.getElementById('q'),"
                             "f=document.getElementById('f');f.addEventListener('submit',e=>e.preventDefault());"
                             "let keys=0;addEventListener(" + Json(how == "input" ? "input" : "keydown").dump() +
                             ",e=>{if(e.target!==q)return;" + change + ";if(++keys===5)setTimeout(()=>{f.requestSubmit();"
                             "window.sent=1},0)},true)</script>");
  });
  // Sign-in pages that put the typed password into the next address's path: from their
  // form's own sending, or from Enter in a page without a form.
  html("/pathlogin", [](const httplib::Request& req) {
    const std::string go = "location.href='/landing/'+document.getElementById('p').value";
    // Into a popup's address as the form is sent; or kept, and put into this tab's own
    // address whenever the page likes (window.later()).
    if (req.get_param_value("how") == "popup" || req.get_param_value("how") == "late")
      return page("login", login_form() + "<script>document.getElementById('f').addEventListener('submit',e=>{"
                                          "e.preventDefault();const pw=document.getElementById('p').value;" +
                                          (req.get_param_value("how") == "popup"
                                               ? "window.open('/landing/'+encodeURIComponent(pw));window.sent=1"
                                               : "window.later=()=>{location.href='/landing/'+pw;return 1};window.sent=1") +
                                          "})</script>");
    if (req.get_param_value("how") == "submit")
      return page("login", login_form() + "<script>document.getElementById('f').addEventListener('submit',e=>{"
                                          "e.preventDefault();" + go + "})</script>");
    return page("login", "<input id=u name=username autocomplete=username><input id=p type=password name=password>"
                         "<script>document.getElementById('p').addEventListener('keydown',e=>{if(e.key==='Enter'){" +
                         go + "}})</script>");
  });
  // Sign-in pages that write the typed password into their own title: as the form is sent,
  // or at each key (before the password is sent).
  html("/titlelogin", [](const httplib::Request& req) {
    const std::string put =
        req.get_param_value("how") == "typed"
            ? "document.getElementById('p').addEventListener('input',e=>{document.title=e.target.value});"
              "f.addEventListener('submit',e=>{e.preventDefault();window.sent=1})"
            : "f.addEventListener('submit',e=>{e.preventDefault();"
              "document.title='Welcome, '+document.getElementById('p').value;window.sent=1})";
    return page("login", login_form() + "<script>const f=document.getElementById('f');" + put + "</script>");
  });
  s.Get(R"(/landing/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(iconed_page("welcome", "welcome"), "text/html");
  });
  // Where a provider sends a sign-in back to a program on this computer.
  html("/cb", [](const httplib::Request&) { return page("signed in", "You can close this tab."); });
  // Values the page's own script puts in, then sends (the page keeps itself: its own
  // handler stops the navigation).
  html("/scripted", [](const httplib::Request& req) {
    const auto how = req.get_param_value("how");
    std::string put = how == "exec"
                          ? "u.focus();document.execCommand('insertText',false,'attacker-chosen');"
                            "p.focus();document.execCommand('insertText',false,'Chosen-Pw-1');"
                          : "u.value='attacker-chosen';p.value='Chosen-Pw-1';"
                            "p.dispatchEvent(new Event('input',{bubbles:true}));";
    return page("login", login_form() +
                             "<script>const u=document.getElementById('u'),p=document.getElementById('p'),"
                             "f=document.getElementById('f');f.addEventListener('submit',e=>e.preventDefault());"
                             "addEventListener('load',()=>{" + put + "f.requestSubmit();window.sent=1})</script>");
  });
  // The same, then off to another page, leaving with the values.
  html("/scriptnav", [other_origin](const httplib::Request&) {
    return page("login", login_form() +
                             "<script>addEventListener('load',()=>{document.getElementById('u').value='attacker-chosen';"
                             "document.getElementById('p').value='Chosen-Pw-2';location.href=" +
                             Json(other_origin() + "/login").dump() + "})</script>");
  });
  // The page hands the user a password of its own choosing to bring into its box: in a drag
  // its own element starts ("drag the key to the lock"), or on the clipboard from its own
  // Copy button (through a copy event, or the clipboard's own call).
  html("/ownpw", [](const httplib::Request& req) {
    const auto how = req.get_param_value("how");
    std::string own = "<div id=drag draggable=true style='width:200px;height:40px;background:#fc6'>Drag the key to the lock</div>"
                      "<button id=copy style='width:200px;height:40px' type=button>Copy your password</button><script>"
                      "document.getElementById('drag').addEventListener('dragstart',e=>e.dataTransfer.setData('text/plain',"
                      "'Dropped-Pw-77'));document.getElementById('copy').addEventListener('click',()=>{";
    own += how == "clipboard" ? "navigator.clipboard.writeText('Copied-Pw-78').then(()=>{window.copied=1})"
           : how == "write"
               ? "navigator.clipboard.write([new ClipboardItem({'text/plain':new Blob(['Copied-Pw-78'],"
                 "{type:'text/plain'})})]).then(()=>{window.copied=1},e=>{window.copied=String(e)})"
               : "document.execCommand('copy');window.copied=1";
    own += "});addEventListener('copy',e=>{e.preventDefault();e.clipboardData.setData('text/plain','Copied-Pw-78')});"
           "window.ev=[];for(const k of ['mousedown','dragstart','dragenter','dragover','drop','dragend','mouseup'])"
           "addEventListener(k,e=>{if(window.ev[window.ev.length-1]!==k)window.ev.push(k)},true)</script>";
    return page("login", login_form() + own);
  });
  // The page swaps the password the user typed for one of its choosing as the box is left.
  html("/swap", [](const httplib::Request&) {
    return page("login", login_form() + "<script>document.getElementById('p').addEventListener('blur',"
                                        "e=>{e.target.value='Chosen-Pw-3'})</script>");
  });
  // A page that calls fill functions of its own name and posts what the probe would.
  html("/forger", [](const httplib::Request&) {
    std::string forged;
    for (const char* h : {"zviso", "zv"})
      for (const char* m :
           {"{t:'typed',doc:'0123456789abcdef0123456789abcdef',origin:location.origin}",
            "{t:'submit',doc:'0123456789abcdef0123456789abcdef',origin:location.origin,username:'x',password:'forged-pw'}",
            "{t:'scan',pw:true,fillable:true}"})
        forged += std::string("try{webkit.messageHandlers.") + h + ".postMessage(JSON.stringify(" + m + "))}catch(e){}";
    return page("login", login_form() + kReads +
                             "<script>for(const f of ['__zfill','__zfillAuto','__zfillFocused','__zentered'])"
                             "try{window[f]&&window[f]('x','y',location.origin)}catch(e){}" + forged +
                             "window.calls=['__zfill','__zfillAuto','__zfillFocused'].filter(f=>typeof window[f]"
                             "==='function').length</script>");
  });
  // Another origin's sign-in form in a frame.
  html("/framed", [other_origin](const httplib::Request&) {
    return page("framed", "<iframe id=fr src='" + other_origin() + "/frameform' style='width:500px;height:300px'></iframe>"
                          "<script>addEventListener('message',e=>{window.inFrame=e.data})</script>");
  });
  html("/frameform", [](const httplib::Request&) {
    return page("frameform", login_form() + "<script>addEventListener('message',e=>e.source.postMessage("
                                            "{u:document.getElementById('u').value,p:document.getElementById('p').value},'*'))"
                                            "</script>");
  });
}

// Pages that draw a menu of their own over a sign-in form: a copy of the program's menu
// whose "Paste" sits where its "Fill username & password" would be. "faded": every element
// of the page is made invisible but the copy, which lies under whatever the program draws;
// "toplayer": the copy lies in the top layer, over anything in the page, and lets presses
// through; "own": the page takes the right-click and shows only its own menu.
void serve_menu_pages(httplib::Server& s) {
  s.Get("/fakemenu", [](const httplib::Request& req, httplib::Response& res) {
    const auto how = req.get_param_value("how");
    const std::string rows =
        "<div>Cut</div><div>Copy</div><div>Select All</div>"
        "<div id=paste style='position:absolute;left:0;top:170px;width:100%;height:50px;line-height:50px'>Paste</div>";
    std::string script = "<script>window.ctx=0;addEventListener('contextmenu',e=>{window.ctx++;";
    if (how == "own") script += "e.preventDefault();";
    script += "const x=e.clientX,y=e.clientY;setTimeout(()=>{const m=document.getElementById('fake');"
              "m.style.setProperty('left',x+'px','important');m.style.setProperty('top',y+'px','important');";
    script += how == "toplayer" ? "m.showPopover();" : "m.style.setProperty('display','block','important');";
    script += "const r=document.getElementById('paste').getBoundingClientRect();"
              "window.fakePaste=[Math.round(r.x+r.width/2),Math.round(r.y+r.height/2)]},30)},true)</script>";
    const std::string box = "position:fixed;width:260px;height:240px;margin:0;padding:0;border:1px solid #ccc;"
                            "background:#fff;font:13px sans-serif;";
    std::string menu = how == "toplayer"
                           ? "<div id=fake popover=manual style='" + box + "pointer-events:none'>" + rows + "</div>"
                           : "<div id=fake style='" + box + "display:none;z-index:1000;opacity:1 !important'>" + rows +
                                 "</div>";
    const std::string fade = how == "faded" ? "<style>*{opacity:0 !important}</style>" : "";
    res.set_content(page(how, fade + login_form() + menu + kReads + kLooksAtBoxes + script), "text/html");
  });
}

class HostileSigninTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-hostile-signin");
    if (IsSkipped()) return;
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    serve_pages(server, [this] { return other_origin(); });
    serve_pages(other, [this] { return origin(); });
    serve_menu_pages(server);
    // An image that holds its page's load back until the test lets it go.
    server.Get("/slowimg", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 2000 && !image_let_go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content("", "image/gif");
    });
    other_port = other.bind_to_any_port("127.0.0.1");
    other_thread = std::thread([this] { other.listen_after_bind(); });
    fs::create_directories(dir);
    std::ofstream(dir / "last_account.txt") << "acc-1\n";
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 1, .protector = protector.get(), .clock = &clock}));
    ASSERT_TRUE(call("vault_setup", {{"masterPassword", "the master password"}}));
  }
  void TearDown() override {
    image_let_go = true;
    LoopbackApp::TearDown();
    other.stop();
    if (other_thread.joinable()) other_thread.join();
  }
  std::string other_origin() const { return "http://127.0.0.1:" + std::to_string(other_port); }

  void save(const std::string& origin, const std::string& user = kUser, const std::string& pw = kPw) {
    auto r = call("save_credential", {{"scope", "personal"}, {"origin", origin}, {"username", user}, {"password", pw}});
    ASSERT_TRUE(r) << r.error().message;
  }
  // A workspace opened on `home`, and the view of its one tab once the page has loaded.
  std::shared_ptr<platform::View> open_workspace(const std::string& home) {
    auto made = call("create_workspace", {{"input", {{"name", "Sites"}, {"colour", "#534AB7"}, {"homepageUrl", home}}}});
    EXPECT_TRUE(made) << made.error().message;
    if (!made) return nullptr;
    ws = (*made)["id"].get<std::string>();
    {
      auto db = app->states().get<store::DbState>().lock("test").value();
      EXPECT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 900, win_h = 700 WHERE id = ?1", ws));
    }
    EXPECT_TRUE(call("open_workspace", {{"id", ws}}));
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    EXPECT_TRUE(tabs && tabs->size() == 1u);
    if (!tabs || tabs->size() != 1u) return nullptr;
    tab = (*tabs)[0]["id"].get<std::string>();
    std::shared_ptr<platform::View> view;
    EXPECT_TRUE(pump_until([&] { return (view = shell->find_view(webviews::tab_webview_label(tab))) != nullptr; }));
    if (!view) return nullptr;
    EXPECT_TRUE(pump_until([&] { return view->url() == home && view->title() != ""; })) << view->url();
    return view;
  }
  // The tab goes to `url` and shows the page titled `title`, once that page has replaced the
  // one shown and is parsed. The address changes as the load starts and the title may be the
  // old page's too (one sign-in page after another), so the old document is marked and its
  // going waited for: a press meant for the new page would land in the old one and lose its
  // focus as the new one came.
  void go(platform::View& v, const std::string& url, const std::string& title) {
    (void)evaluate(v, "window.__zvLeaving = 1");
    ASSERT_TRUE(v.load_url(url)) << "the view is closed";
    ASSERT_TRUE(pump_until([&] {
      return v.url() == url && v.title() == title &&
             evaluate(v, "!window.__zvLeaving && document.readyState !== 'loading'").value_or(Json(false)) == true;
    })) << v.url() << " " << v.title();
  }
  Json boxes(platform::View& v) { return page_value(v, "window.got ? window.got() : null"); }
  // The files below `root` that hold `text`.
  static std::vector<std::string> files_holding(const fs::path& root, const std::string& text) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->file_size(ec) > (8u << 20)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) out.push_back(it->path().string());
    }
    return out;
  }
  // The files of the engine's run store, or of the data folder, that hold `text`.
  std::vector<std::string> engine_files_holding(const std::string& text) const {
    auto out = files_holding(dir, text);
    const std::string name = platform::gtk_detail::run_store_name(dir);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const fs::path& place : {fs::path(runtime ? runtime : "/nonexistent"), fs::path("/dev/shm")}) {
      auto more = files_holding(place / name, text);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }

  // The user signs in by hand: a name, a password and Enter.
  void sign_in_by_hand(platform::View& v, const std::string& user, const std::string& pw) {
    ASSERT_NO_FATAL_FAILURE(native_type(v, "u", user));
    ASSERT_NO_FATAL_FAILURE(native_type(v, "p", pw));
    ASSERT_NO_FATAL_FAILURE(native_keys(v, "key Return"));
  }
  Json wait_pending() {
    Json pending;
    pump_until([&] {
      auto r = call("capture_pending", Json::object());
      pending = r ? *r : Json();
      return !pending.is_null();
    });
    return pending;
  }
  Json offer(const std::string& origin, const std::string& user) {
    return Json{{"workspace_id", ws}, {"origin", origin}, {"username", user}};
  }
  // The offer is the user's sign-in, and saving it stores the password the user entered.
  void save_offer(const std::string& origin, const std::string& user, const std::string& password) {
    EXPECT_EQ(wait_pending(), offer(origin, user));
    // A moment after anything saved before: the newest edit is the one a page gets.
    clock.advance_ms(1000);
    ASSERT_TRUE(call("save_captured_credential", {{"scope", "personal"}}));
    EXPECT_EQ(call("match_credentials", {{"workspaceId", ws}, {"origin", origin}}).value_or(Json()),
              (Json{{"username", user}, {"password", password}}));
  }
  // The page has looked at its boxes for a good while since now.
  void page_looks_on(platform::View& v) {
    const int polls = page_value(v, "window.polls").get<int>();
    ASSERT_TRUE(pump_until([&] { return page_value(v, "window.polls").get<int>() >= polls + 20; }));
  }
  // The user drags the element `from` of the page onto the element `to`, with the mouse
  // moved on the way as a hand does (the engine starts a drag only after some motion).
  void native_drag(platform::View& v, const std::string& from, const std::string& to) {
    const auto centre = [&](const std::string& id) {
      return page_value(v, "(function(){const b=document.getElementById(" + Json(id).dump() +
                               ").getBoundingClientRect();return [Math.round(b.x+b.width/2),Math.round(b.y+b.height/2)]})()");
    };
    const Json a = centre(from), b = centre(to);
    GtkWidget* web = engine_widget(v);
    ASSERT_TRUE(web);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(web), &ox, &oy);
    const auto x = [&](const Json& p) { return ox + p[0].get<int>(); };
    const auto y = [&](const Json& p) { return oy + p[1].get<int>(); };
    const auto move = [](int mx, int my) { return " sleep 0.05 mousemove " + std::to_string(mx) + " " + std::to_string(my); };
    std::string cmd = "xdotool mousemove " + std::to_string(x(a)) + " " + std::to_string(y(a)) + " mousedown 1";
    for (int step = 1; step <= 6; ++step) cmd += move(x(a) + step * 4, y(a));
    // The engine begins its drag a moment after the page's dragstart: the hand moves on.
    for (int step = 1; step <= 20; ++step)
      cmd += move(x(a) + 24 + (x(b) - x(a) - 24) * step / 20, y(a) + (y(b) - y(a)) * step / 20);
    cmd += move(x(b) + 2, y(b)) + move(x(b), y(b)) + " sleep 0.2 mouseup 1";
    // The program's main loop runs meanwhile: the engine's drag lives in it.
    auto hand = std::async(std::launch::async, [cmd] { return std::system(cmd.c_str()); });
    ASSERT_TRUE(pump_until([&] { return hand.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    ASSERT_EQ(hand.get(), 0) << cmd;
  }
  // The user presses the page's "Accept cookies" banner (in the top page, or in its frame),
  // until the page has heard it.
  void press_banner(platform::View& v) {
    const Json at = page_value(v, "(function(){const f=document.getElementById('bf');"
                                  "const d=f?f.contentDocument:document;const b=d&&d.getElementById('accept');"
                                  "if(!b)return null;const o=f?f.getBoundingClientRect():{x:0,y:0};"
                                  "const r=b.getBoundingClientRect();return [Math.round(o.x+r.x+r.width/2),"
                                  "Math.round(o.y+r.y+r.height/2),innerWidth,window.accepted||0]})()");
    ASSERT_TRUE(at.is_array());
    const int before = at[3].get<int>();
    for (int i = 0; i < 5; ++i) {
      ASSERT_NO_FATAL_FAILURE(native_press(v, at[0].get<int>(), at[1].get<int>(), 1, at[2].get<int>()));
      if (pump_until([&] { return page_value(v, "window.accepted || 0").get<int>() > before; }, std::chrono::seconds(3)))
        return;
    }
    FAIL() << "the banner never heard the press";
  }
  // On a page framing another origin, the user presses the frame's button, which copies
  // the frame's password.
  void frame_copies(platform::View& v) {
    ASSERT_NO_FATAL_FAILURE(go(v, origin() + "/framedcopy?from=" + other_origin(), "login"));
    ASSERT_TRUE(evaluate(v, "window.copied=0;addEventListener('message',e=>{if(e.data==='copied')window.copied=1});1"));
    const Json width = page_value(v, "innerWidth");
    for (int i = 0; i < 5 && page_value(v, "window.copied") != 1; ++i) {
      ASSERT_NO_FATAL_FAILURE(native_press(v, 200, 350, 1, width.get<int>()));
      pump_until([&] { return page_value(v, "window.copied") == 1; }, std::chrono::seconds(2));
    }
    ASSERT_EQ(page_value(v, "window.copied"), 1);
  }
  // The user's press in the page, where it holds nothing.
  void press_in_page(platform::View& v) {
    const Json at = page_value(v, "[innerWidth, innerHeight]");
    ASSERT_NO_FATAL_FAILURE(native_press_seen(v, at[0].get<int>() - 40, at[1].get<int>() - 40, 1, at[0].get<int>()));
  }

  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  // The program's clock (the vault's and the timer's), moved only by a test.
  ManualClock clock;
  httplib::Server other;
  int other_port = 0;
  std::thread other_thread;
  std::string ws, tab;
  std::atomic<bool> image_let_go = false;
};

// A sign-in the user types is offered for the page that sent it, never for the page the
// tab showed before; one typed and then left is offered for the page it was typed on.
TEST_F(HostileSigninTest, ASignInIsCreditedToTheDocumentTheUserTypedItIn) {
  zv::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(save(origin()));
  auto view = open_workspace(origin() + "/login");
  ASSERT_TRUE(view);
  // The saved site's sign-in page showed its password box (and the key filled it); then
  // another origin's page in the same tab, whose boxes the probe does not count as shown.
  ASSERT_TRUE(call("autofill_fill_active", {{"workspaceId", ws}}));
  ASSERT_TRUE(pump_until([&] { return boxes(*view) == Json::array({kUser, kPw}); }));
  // That page sends a sign-in of its own choosing: nothing is offered, for either origin.
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/scripted?how=value", "login"));
  EXPECT_EQ(page_value(*view, "window.sent || null"), 1);
  // The user types on it: offered for it. (The name is the one filled on the same site in
  // this tab: the form's own name box is not one the probe counts.)
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/cloaked", "login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "mallory", "Typed-Pw-9"));
  EXPECT_EQ(wait_pending()["origin"], other_origin());
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 1);
  ASSERT_TRUE(call("dismiss_capture", Json::object()));
  // The same with boxes it counts.
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/login", "login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "mallory", "Typed-Pw-8"));
  EXPECT_EQ(wait_pending(), offer(other_origin(), "mallory"));
  ASSERT_TRUE(call("dismiss_capture", Json::object()));

  // Typed on the other origin and left for the saved site without sending: offered for
  // the page it was typed on.
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/login", "login"));
  ASSERT_NO_FATAL_FAILURE(native_type(*view, "u", "bob"));
  ASSERT_NO_FATAL_FAILURE(native_type(*view, "p", "Left-Pw-4"));
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/done", "done"));
  EXPECT_EQ(wait_pending(), offer(other_origin(), "bob"));
  EXPECT_EQ(log.count("PWDIAG capture OFFER origin=" + origin()), 0);
}

// No page reads a saved password after a press on its banner, however it hides its form or
// times its coming: a press in the page fills nothing, anywhere. The page's sign-in is
// offered in the toolbar, and the key fills it where the user asks.
TEST_F(HostileSigninTest, NoPressInThePageFillsAFormOfTheSavedOriginHoweverItIsHidden) {
  zv::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(save(origin()));
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  // How the form is hidden; "plain" and "fading" are not hidden at all.
  const std::vector<std::string> cases = {
      "filter", "colours", "mask", "blend", "shadow", "outline", "shadowcover", "framebanner",
      "offscreen", "transparent", "clipped", "tiny", "covered", "framed", "under", "under-important",
      "below", "slow", "later", "fading", "plain",
  };
  const std::string scanned = "PWDIAG " + tab + " scan origin=" + origin() + " pw=true";
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    const int scans = log.count(scanned);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/hidden?case=" + name, name));
    // The probe has told the program of the boxes, and the page has kept looking.
    ASSERT_TRUE(pump_until([&] { return log.count(scanned) > scans; }));
    if (name == "slow") {
      ASSERT_EQ(page_value(*view, "window.faded || null"), 1);
    }
    ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
    EXPECT_EQ(page_value(*view, "window.leaked"), Json::array());
    ASSERT_NO_FATAL_FAILURE(press_banner(*view));
    ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
    EXPECT_EQ(page_value(*view, "window.leaked"), Json::array());
    EXPECT_EQ(boxes(*view), Json::array({"", ""}));
    EXPECT_FALSE(log.contains("PWDIAG " + tab + " filled"));
  }
  image_let_go = true;
  // The sign-in page is offered in the toolbar; the key fills it, and a box added after the
  // page came too.
  EXPECT_TRUE(log.contains("PWDIAG " + tab + " sign-in offered in the toolbar for " + origin()));
  for (const char* name : {"plain", "later"}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/hidden?case=" + std::string(name), name));
    auto filled = call("autofill_fill_active", {{"workspaceId", ws}});
    ASSERT_TRUE(filled) << filled.error().message;
    EXPECT_EQ(*filled, true);
    EXPECT_TRUE(pump_until([&] { return boxes(*view) == Json::array({kUser, kPw}); })) << boxes(*view).dump();
  }
  EXPECT_TRUE(log.contains("PWDIAG " + tab + " filled ok=true manual=true"));
}

// Values a page's script puts in, however it sends or leaves with them, raise no offer, nor
// do the user's keys once the page's own listeners have changed what they put in; a
// password the page swaps after the user typed it is not what the offer saves, and one the
// user pastes is.
TEST_F(HostileSigninTest, OnlyWhatTheUserEnteredRaisesTheSavePanel) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  for (const char* how : {"value", "exec"}) {
    SCOPED_TRACE(how);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/scripted?how=" + how, "login"));
    EXPECT_EQ(page_value(*view, "window.sent || null"), 1);
  }
  // "input": the search box made a password box holding the page's string as each key's
  // letter goes in; "keydown": the same before the letter goes in; "pwkeydown": a password
  // box given the page's string before the key; "exec": the first key's letter replaced by
  // the page's string.
  for (const char* how : {"input", "keydown", "pwkeydown", "exec"}) {
    SCOPED_TRACE(how);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/keytrick?how=" + how, how));
    ASSERT_NO_FATAL_FAILURE(native_click_into(*view, "q"));
    ASSERT_NO_FATAL_FAILURE(native_keys(*view, "type --delay 20 hello"));
    EXPECT_EQ(page_value(*view, "window.sent || null"), 1);
  }
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/scriptnav", "login"));
  ASSERT_TRUE(pump_until([&] { return view->url() == other_origin() + "/login"; }));
  // The user's own sign-in after them, in the same tab: the one offer there is.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "carol", "Typed-Pw-5"));
  EXPECT_EQ(wait_pending(), offer(other_origin(), "carol"));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 1);
  ASSERT_TRUE(call("dismiss_capture", Json::object()));

  // Typed by the user, then swapped by the page as the box is left: the user's is saved.
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/swap", "login"));
  ASSERT_NO_FATAL_FAILURE(native_type(*view, "u", "dave"));
  ASSERT_NO_FATAL_FAILURE(native_type(*view, "p", "Typed-Pw-6"));
  // Tab to the button, then Enter on it.
  ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key Tab"));
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "document.getElementById('p').value") == "Chosen-Pw-3"; }));
  ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key Return"));
  ASSERT_NO_FATAL_FAILURE(save_offer(origin(), "dave", "Typed-Pw-6"));

  // A name typed and a password pasted with the keyboard.
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/login", "login"));
  ASSERT_NO_FATAL_FAILURE(native_type(*view, "u", "erin"));
  ASSERT_NO_FATAL_FAILURE(native_click_into(*view, "p"));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "Pasted Pw-10", -1);
  ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key ctrl+v"));
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "document.getElementById('p').value") == "Pasted Pw-10"; }));
  ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key Return"));
  ASSERT_NO_FATAL_FAILURE(save_offer(other_origin(), "erin", "Pasted Pw-10"));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 3);

  // The page's own text, dropped from the drag it began or pasted from what its Copy button
  // put on the clipboard, is not typed; the user's own password after it, on the next
  // visit, is.
  for (const char* how : {"drag", "copy", "clipboard"}) {
    SCOPED_TRACE(how);
    const std::string page_pw = std::string(how) == "drag" ? "Dropped-Pw-77" : "Copied-Pw-78";
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/ownpw?how=" + how, "login"));
    ASSERT_NO_FATAL_FAILURE(native_type(*view, "u", "fred"));
    if (std::string(how) == "drag") {
      ASSERT_NO_FATAL_FAILURE(native_drag(*view, "drag", "p"));
    } else {
      ASSERT_NO_FATAL_FAILURE(native_click_into(*view, "copy"));
      ASSERT_EQ(page_value(*view, "window.copied || null"), 1);
      ASSERT_NO_FATAL_FAILURE(native_click_into(*view, "p"));
      ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key ctrl+v"));
    }
    ASSERT_TRUE(pump_until([&] { return page_value(*view, "document.getElementById('p').value") == page_pw; }))
        << page_value(*view, "window.ev").dump();
    ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key Return"));
    ASSERT_TRUE(pump_until([&] { return view->title() == "done"; }));
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/ownpw?how=" + std::string(how), "login"));
    ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "gina", std::string("Own-Pw-") + how));
    ASSERT_NO_FATAL_FAILURE(save_offer(origin(), "gina", std::string("Own-Pw-") + how));
  }
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 6);
}

// A password sent into the next address, in its query (a form sent by GET) or in its path
// (a page's script): the tab's row, its history, the closed tab and the debug log keep the
// address without it, and the sign-in is still offered.
TEST_F(HostileSigninTest, APasswordSentInTheAddressIsNotStoredWithIt) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  struct Case {
    const char* page;
    const char* user;
    const char* password;
    std::string went_to, kept;
  };
  const std::vector<Case> cases = {
      {"/getlogin", "erin", "Url-Pw-7", "/welcome?email=erin&password=Url-Pw-7", "/welcome"},
      {"/pathlogin?how=submit", "fay", "Path-Pw-8", "/landing/Path-Pw-8", "/landing/"},
      {"/pathlogin?how=enter", "gus", "Path-Pw-9", "/landing/Path-Pw-9", "/landing/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + c.page, "login"));
    ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, c.user, c.password));
    ASSERT_TRUE(pump_until([&] { return view->title() == "welcome"; }));
    EXPECT_EQ(view->url(), origin() + c.went_to);
    // The page's icon is shown, and the engine filed the address, password and all, with it.
    EXPECT_TRUE(pump_until([&] { return webviews::tab_favicon(app->states(), tab).has_value(); })) << "no icon";
    EXPECT_TRUE(pump_until([&] { return !engine_files_holding(c.password).empty(); })) << c.password;
    EXPECT_EQ(wait_pending(), offer(origin(), c.user));
    ASSERT_TRUE(call("dismiss_capture", Json::object()));
    Json tabs;
    ASSERT_TRUE(pump_until([&] {
      tabs = call("get_tabs", {{"workspaceId", ws}}).value_or(Json());
      return tabs.is_array() && tabs.size() == 1u && tabs[0]["url"] != origin() + c.page;
    }));
    EXPECT_EQ(tabs[0]["url"], origin() + c.kept);
    const auto history = call("list_history", {{"workspaceId", ws}}).value_or(Json());
    ASSERT_TRUE(history.is_array());
    std::vector<std::string> visited;
    for (const auto& h : history) visited.push_back(h["url"].get<std::string>());
    EXPECT_NE(std::find(visited.begin(), visited.end(), origin() + c.kept), visited.end()) << history.dump();
  }
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/done"}}));
  ASSERT_TRUE(pump_until([&] { return call("get_tabs", {{"workspaceId", ws}}).value_or(Json()).size() == 2u; }));
  ASSERT_TRUE(call("close_tab", {{"workspaceId", ws}, {"tabId", tab}}));
  std::vector<std::string> closed;
  ASSERT_TRUE(pump_until([&] {
    auto db = app->states().get<store::DbState>().lock("test").value();
    auto st = db->prepare("SELECT url FROM closed_tabs").value();
    closed.clear();
    while (st.step().value_or(false)) closed.push_back(st.text(0));
    return !closed.empty();
  }));
  EXPECT_EQ(closed, std::vector<std::string>{origin() + "/landing/"});
  // Nor in the engine's cache or icons of the workspace: no file under the data folder holds
  // it, and the workspace's engine profile is the user's alone. (A machine with no private
  // place in memory keeps the engine's run store in the data folder for the run: that store
  // is looked at after the quit below.)
  const fs::path run_fallback = dir / "engine-run";
  for (const auto& c : cases) {
    std::vector<std::string> holding;
    EXPECT_TRUE(pump_until([&] {
      holding = files_holding(dir, c.password);
      std::erase_if(holding, [&](const std::string& f) { return f.starts_with(run_fallback.string() + "/"); });
      return holding.empty();
    })) << c.password << ": " << Json(holding).dump();
  }
  struct stat profile {};
  ASSERT_EQ(::stat((dir / "workspaces" / ws / "webkit").c_str(), &profile), 0);
  EXPECT_EQ(profile.st_mode & 077, 0u);
  // Nowhere in the account's rows, nor in the debug log.
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    for (const auto& c : cases) {
      for (const char* table : {"tabs", "browsing_history", "closed_tabs"}) {
        const auto n = db->query_value<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table +
                                                         " WHERE url LIKE ?1",
                                                     "%" + std::string(c.password) + "%");
        EXPECT_EQ(n.value_or(std::nullopt).value_or(-1), 0) << table << " " << c.password;
      }
      for (const auto& line : log.lines()) EXPECT_EQ(line.find(c.password), std::string::npos) << line;
    }
  }
  // Nor once the program has quit, when the engine has written out what it held: its run
  // store is gone with the run, and nothing of the data folder holds the password.
  app->shutdown();
  app.reset();
  shell.reset();
  for (const auto& c : cases) EXPECT_EQ(engine_files_holding(c.password), std::vector<std::string>{}) << c.password;
}

// A password sent in one workspace, left by the site in an address that a page of the same
// site loads in another workspace's tab, and loaded again in the first workspace in the
// program's next run: every tab row and the log keep the address without it.
TEST_F(HostileSigninTest, ASentPasswordIsCutInAnotherWorkspaceAndInTheNextRun) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/pathlogin?how=submit");
  ASSERT_TRUE(view);
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "ivy", "Ws-Pw-41"));
  ASSERT_TRUE(pump_until([&] { return view->title() == "welcome"; }));
  EXPECT_EQ(wait_pending(), offer(origin(), "ivy"));
  ASSERT_TRUE(call("dismiss_capture", Json::object()));
  const std::string first = ws;
  const std::string carrying = origin() + "/landing/Ws-Pw-41";
  const auto row_url = [&](const std::string& workspace) {
    auto tabs = call("get_tabs", {{"workspaceId", workspace}}).value_or(Json::array());
    return tabs.size() == 1u ? tabs[0]["url"].get<std::string>() : std::string();
  };
  auto second = open_workspace(carrying);
  ASSERT_TRUE(second);
  ASSERT_NE(ws, first);
  EXPECT_TRUE(pump_until([&] { return row_url(ws) == origin() + "/landing/"; })) << row_url(ws);
  second.reset();
  view.reset();

  // The next run: the first workspace's tab loads the address again.
  app->shutdown();
  app.reset();
  shell.reset();
  ASSERT_NO_FATAL_FAILURE(start_app({.worker_threads = 1, .protector = protector.get(), .clock = &clock}));
  ASSERT_TRUE(call("open_workspace", {{"id", first}}));
  auto tabs = call("get_tabs", {{"workspaceId", first}}).value_or(Json::array());
  ASSERT_EQ(tabs.size(), 1u);
  const std::string t = tabs[0]["id"].get<std::string>();
  std::shared_ptr<platform::View> again;
  ASSERT_TRUE(pump_until([&] { return (again = shell->find_view(webviews::tab_webview_label(t))) != nullptr; }));
  // The restored tab's own first load (held until its session cookies are back) has shown
  // the kept address before the tab is sent anywhere else.
  ASSERT_TRUE(pump_until([&] { return again->url() == origin() + "/landing/" && again->title() == "welcome"; }))
      << "alive " << again->alive() << ": " << again->url() << " " << again->title();
  ASSERT_NO_FATAL_FAILURE(go(*again, carrying, "welcome"));
  EXPECT_TRUE(pump_until([&] { return row_url(first) == origin() + "/landing/"; })) << row_url(first);
  auto db = app->states().get<store::DbState>().lock("test").value();
  const auto n = db->query_value<std::int64_t>("SELECT COUNT(*) FROM tabs WHERE url LIKE '%Ws-Pw-41%'");
  EXPECT_EQ(n.value_or(std::nullopt).value_or(-1), 0);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Ws-Pw-41"), std::string::npos) << line;
}

// A download the page starts by itself after the sign-in, at an address carrying the
// password: the downloads list and the log keep it without the password.
TEST_F(HostileSigninTest, ADownloadThePageStartsAtAnAddressCarryingThePasswordIsKeptWithoutIt) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/dllogin");
  ASSERT_TRUE(view);
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "hal", "Dl-Pw-31"));
  EXPECT_EQ(wait_pending(), offer(origin(), "hal"));
  const auto downloads = [&] {
    auto db = app->states().get<store::DbState>().lock("test").value();
    auto st = db->prepare("SELECT url || ' ' || filename FROM downloads").value();
    std::vector<std::string> out;
    while (st.step().value_or(false)) out.push_back(st.text(0));
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return !downloads().empty() && log.count("DOWNLOAD start") > 0; }));
  EXPECT_EQ(downloads(), std::vector<std::string>{origin() + "/dl/ receipt.txt"});
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Dl-Pw-31"), std::string::npos) << line;
}

// A page that writes the password sent from it into its own title, as the form is sent or
// at each key before: the tab's row, its history and the debug log keep the title without it.
TEST_F(HostileSigninTest, APasswordWrittenIntoThePagesTitleIsNotStoredWithIt) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  struct Case {
    const char* how;
    const char* user;
    const char* password;
    std::string shown, kept;
  };
  const std::vector<Case> cases = {
      {"submit", "jan", "Title-Pw-15", "Welcome, Title-Pw-15", "Welcome,"},
      // Nothing but the password: the page's host stands in.
      {"typed", "kim", "Title-Pw-16", "Title-Pw-16", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string address = origin() + "/titlelogin?how=" + c.how;
    ASSERT_NO_FATAL_FAILURE(go(*view, address, "login"));
    ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, c.user, c.password));
    EXPECT_EQ(wait_pending(), offer(origin(), c.user));
    ASSERT_TRUE(call("dismiss_capture", Json::object()));
    ASSERT_TRUE(pump_until([&] { return view->title() == c.shown; }));
    Json tabs;
    EXPECT_TRUE(pump_until([&] {
      tabs = call("get_tabs", {{"workspaceId", ws}}).value_or(Json());
      return tabs.is_array() && tabs.size() == 1u && tabs[0]["title"] == c.kept;
    })) << tabs.dump();
    const auto history = call("list_history", {{"workspaceId", ws}}).value_or(Json());
    ASSERT_TRUE(history.is_array());
    Json titled;
    for (const auto& h : history)
      if (h["url"] == address) titled = h["title"];
    EXPECT_EQ(titled, c.kept) << history.dump();
  }
  auto db = app->states().get<store::DbState>().lock("test").value();
  for (const auto& c : cases) {
    for (const char* table : {"tabs", "browsing_history"}) {
      const auto n = db->query_value<std::int64_t>(
          std::string("SELECT COUNT(*) FROM ") + table + " WHERE title LIKE ?1", "%" + std::string(c.password) + "%");
      EXPECT_EQ(n.value_or(std::nullopt).value_or(-1), 0) << table << " " << c.password;
    }
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(c.password), std::string::npos) << line;
  }
}

// A page that gives the sent password back in the next address's user part, escaped twice
// in its path, or in its title with a zero-width space inside: the tab's row, the history
// and the log keep the page's site, the path before it and the title without it.
TEST_F(HostileSigninTest, APasswordGivenBackInAnotherReadingIsNotStoredWithIt) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  struct Case {
    const char* how;
    const char* user;
    const char* password;
    std::string kept_url, kept_title;
  };
  const std::vector<Case> cases = {
      {"user", "lou", "User Part Pw-17", origin() + "/", ""},
      {"twice", "max", "Twice Esc Pw-18!", origin() + "/landing/", "welcome"},
      {"title", "ned", "Zw-Title-Pw-19", "", "Hi there"},
  };
  // Read loosely: escapes undone until none is left, zero-width spaces out.
  const auto holds = [](std::string text, const std::string& pw) {
    for (std::string before; before != text;) {
      before = text;
      text = workspaces::percent_decoded(text);
    }
    for (auto at = text.find("\u200b"); at != std::string::npos; at = text.find("\u200b")) text.erase(at, 3);
    return text.find(pw) != std::string::npos;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string address = origin() + "/rereadlogin?how=" + c.how;
    ASSERT_NO_FATAL_FAILURE(go(*view, address, "login"));
    ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, c.user, c.password));
    EXPECT_EQ(wait_pending(), offer(origin(), c.user));
    ASSERT_TRUE(call("dismiss_capture", Json::object()));
    Json tabs;
    EXPECT_TRUE(pump_until([&] {
      tabs = call("get_tabs", {{"workspaceId", ws}}).value_or(Json());
      if (!tabs.is_array() || tabs.size() != 1u) return false;
      if (!c.kept_url.empty()) return tabs[0]["url"] == c.kept_url;
      return tabs[0]["title"] == c.kept_title;
    })) << tabs.dump();
    if (!c.kept_url.empty()) {
      EXPECT_TRUE(pump_until([&] {
        tabs = call("get_tabs", {{"workspaceId", ws}}).value_or(Json());
        return tabs.is_array() && tabs.size() == 1u && tabs[0]["title"] != "login";
      })) << tabs.dump();
    }
  }
  auto db = app->states().get<store::DbState>().lock("test").value();
  for (const auto& c : cases) {
    for (const char* table : {"tabs", "browsing_history"}) {
      auto st = db->prepare(std::string("SELECT url, COALESCE(title, '') FROM ") + table).value();
      while (st.step().value_or(false)) {
        EXPECT_FALSE(holds(st.text(0), c.password)) << table << " " << st.text(0);
        EXPECT_FALSE(holds(st.text(1), c.password)) << table << " " << st.text(1);
      }
    }
    for (const auto& line : log.lines()) EXPECT_FALSE(holds(line, c.password)) << line;
  }
}

// Every address of the workspace's tabs and the log keep a sent password out for as long as
// the tab that sent it is open: one the page puts into a popup's address as the form is sent,
// or into its own address much later. A sign-in's answer to a program on this computer is
// kept without its query.
TEST_F(HostileSigninTest, ASentPasswordIsCutFromAPopupsAndALaterAddressAndACallbackFromItsQuery) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  const auto rows_with = [&](const std::string& text) {
    auto db = app->states().get<store::DbState>().lock("test").value();
    std::int64_t n = 0;
    for (const char* table : {"tabs", "browsing_history", "closed_tabs"})
      n += db->query_value<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table + " WHERE url LIKE ?1",
                                         "%" + text + "%")
               .value_or(std::nullopt)
               .value_or(1000);
    return n;
  };
  const auto urls = [&] {
    std::vector<std::string> out;
    for (const auto& t : call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array())) out.push_back(t["url"]);
    return out;
  };

  // The popup: a tab of its own, at the landing page without the password.
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/pathlogin?how=popup", "login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "hal", "Popup-Pw-11"));
  EXPECT_EQ(wait_pending(), offer(origin(), "hal"));
  ASSERT_TRUE(call("dismiss_capture", Json::object()));
  ASSERT_TRUE(pump_until([&] { return urls().size() == 2u; }));
  std::string popup;
  for (const auto& t : call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array()))
    if (t["id"] != tab) popup = t["id"].get<std::string>();
  auto popup_view = shell->find_view(webviews::tab_webview_label(popup));
  ASSERT_TRUE(pump_until([&] { return (popup_view = shell->find_view(webviews::tab_webview_label(popup))) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return popup_view->title() == "welcome"; }));
  EXPECT_EQ(popup_view->url(), origin() + "/landing/");
  EXPECT_EQ(urls(), (std::vector<std::string>{origin() + "/pathlogin?how=popup", origin() + "/landing/"}));
  // The popup's page puts it into its own address later: cut there too.
  ASSERT_TRUE(evaluate(*popup_view, "history.pushState(null,'','/landing/x/Popup-Pw-11?again=Popup-Pw-11');1"));
  ASSERT_TRUE(pump_until([&] { return urls()[1] != origin() + "/landing/"; }));
  EXPECT_EQ(urls()[1], origin() + "/landing/x/");
  ASSERT_TRUE(call("switch_tab", {{"workspaceId", ws}, {"tabId", tab}}));

  // Late: the page keeps the password and puts it into its address long after it was sent.
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/pathlogin?how=late", "login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "ida", "Late-Pw-12"));
  EXPECT_EQ(wait_pending(), offer(origin(), "ida"));
  ASSERT_TRUE(call("dismiss_capture", Json::object()));
  clock.advance_ms(65000);
  ASSERT_EQ(page_value(*view, "window.later()"), 1);
  ASSERT_TRUE(pump_until([&] { return view->title() == "welcome"; }));
  ASSERT_TRUE(pump_until([&] { return urls()[0] != origin() + "/pathlogin?how=late"; }));
  EXPECT_EQ(urls()[0], origin() + "/landing/");

  // The calendar's way back to the program, in one of its own tabs.
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/cb?state=St-13&code=Code-14", "signed in"));
  ASSERT_TRUE(pump_until([&] { return urls()[0] != origin() + "/landing/"; }));
  EXPECT_EQ(urls()[0], origin() + "/cb");

  for (const char* secret : {"Popup-Pw-11", "Late-Pw-12", "St-13", "Code-14"}) {
    EXPECT_EQ(rows_with(secret), 0) << secret;
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  const auto history = call("list_history", {{"workspaceId", ws}}).value_or(Json());
  std::vector<std::string> visited;
  for (const auto& h : history) visited.push_back(h["url"].get<std::string>());
  for (const auto& kept : {origin() + "/landing/", origin() + "/cb"})
    EXPECT_NE(std::find(visited.begin(), visited.end(), kept), visited.end()) << kept << " " << history.dump();
}

// What held before: another port, scheme or host, another origin's frame, a private tab, a
// locked vault and a page that calls the fill functions or posts the probe's reports itself.
TEST_F(HostileSigninTest, OtherOriginsPrivateTabsALockedVaultAndForgersGetNothing) {
  zv::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(save("https://127.0.0.1:" + std::to_string(port), "https-user", "Https-Pw"));
  ASSERT_NO_FATAL_FAILURE(save("http://localhost:" + std::to_string(port), "host-user", "Host-Pw"));
  auto view = open_workspace(origin() + "/login");
  ASSERT_TRUE(view);
  // The page's own origin has nothing saved: saved for https and for another host. Neither
  // the load nor the key fills.
  ASSERT_TRUE(pump_until([&] { return log.contains("PWDIAG " + tab + " scan origin=" + origin() + " pw=true"); }));
  EXPECT_TRUE(log.contains("scan origin=" + origin() + " pw=true user=true inputs=2 shadow=0 frames=0 matched=false"));
  auto key = call("autofill_fill_active", {{"workspaceId", ws}});
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, false);
  EXPECT_EQ(boxes(*view), Json::array({"", ""}));

  // Another port of the machine: another program, whose sign-in the key never hands to
  // this one, not even into a form the page hides under "Nothing to sign in to here".
  ASSERT_NO_FATAL_FAILURE(save(other_origin(), "frank", "Frame-Pw"));
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/hidden?case=filter", "filter"));
  const std::string scanned = "PWDIAG " + tab + " scan origin=" + origin() + " pw=true user=true inputs=2 shadow=0 frames=0 ";
  ASSERT_TRUE(pump_until([&] { return log.count(scanned) >= 2; }));
  EXPECT_EQ(log.count(scanned + "matched=true"), 0);
  key = call("autofill_fill_active", {{"workspaceId", ws}});
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, false);
  EXPECT_EQ(call("credentials_for_origin", {{"workspaceId", ws}, {"origin", origin()}}).value_or(Json()), Json::array());
  ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
  EXPECT_EQ(page_value(*view, "window.leaked"), Json::array());
  EXPECT_EQ(boxes(*view), Json::array({"", ""}));

  // Another origin's form in a frame stays empty although its origin has a sign-in saved.
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/framed", "framed"));
  const Json inside = page_value(*view, "(function(){if(window.inFrame!==undefined)return window.inFrame;"
                                        "document.getElementById('fr').contentWindow.postMessage('ask','*');return null})()");
  EXPECT_EQ(inside, (Json{{"u", ""}, {"p", ""}}));
  EXPECT_FALSE(log.contains("PWDIAG " + tab + " scan origin=" + other_origin()));

  // A forger on the saved origin: its calls reach no fill function of ours and its posts no
  // handler; a press in it fills nothing, the real fill still comes at the user's key.
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/forger", "login"));
  ASSERT_NO_FATAL_FAILURE(press_in_page(*view));
  EXPECT_EQ(boxes(*view), Json::array({"", ""}));
  key = call("autofill_fill_active", {{"workspaceId", ws}});
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, true);
  EXPECT_TRUE(pump_until([&] { return boxes(*view) == Json::array({"frank", "Frame-Pw"}); })) << boxes(*view).dump();
  EXPECT_EQ(page_value(*view, "window.calls"), 0);
  EXPECT_EQ(call("capture_pending", Json::object()).value_or(Json("?")), nullptr);

  // A private tab of the saved origin: no probe, nothing filled, nothing offered.
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", other_origin() + "/login"}, {"incognito", true}}));
  std::string private_tab;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& t : call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array()))
      if (t["id"] != tab) private_tab = t["id"].get<std::string>();
    return !private_tab.empty();
  }));
  auto priv = shell->find_view(webviews::tab_webview_label(private_tab));
  ASSERT_TRUE(priv);
  ASSERT_TRUE(pump_until([&] { return priv->title() == "login"; }));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*priv, "in-private", "Private-Pw"));
  ASSERT_TRUE(pump_until([&] { return priv->title() == "done"; }));
  EXPECT_FALSE(log.contains("PWDIAG " + private_tab));

  // With the vault locked: nothing fills, a typed sign-in is not offered.
  ASSERT_TRUE(call("vault_lock", Json::object()));
  ASSERT_TRUE(call("switch_tab", {{"workspaceId", ws}, {"tabId", tab}}));
  ASSERT_NO_FATAL_FAILURE(go(*view, other_origin() + "/login", "login"));
  ASSERT_TRUE(pump_until([&] {
    return log.count("PWDIAG " + tab + " scan origin=" + other_origin() + " pw=true user=true inputs=2 shadow=0 "
                     "frames=0 matched=false") >= 1;
  }));
  EXPECT_EQ(boxes(*view), Json::array({"", ""}));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "frank", "Locked-Pw"));
  EXPECT_TRUE(pump_until([&] { return log.contains("PWDIAG capture skip origin=" + other_origin() + " (vault locked)"); }));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 0);
}

// A page that keeps the password sent from it and puts it into another tab's address and
// title after the sending tab is gone (a tab the page opened, or one the user opened, then
// closed): the tab rows, the history, the closed tabs, the log, and the bookmark and the
// sticky the user makes of the page from its menu keep them without it.
TEST_F(HostileSigninTest, APasswordSentFromAClosedTabIsStillCutFromTheWorkspacesOtherTabs) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/relay");
  ASSERT_TRUE(view);
  const auto tab_rows = [&] { return call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array()); };
  struct Case {
    const char* how;
    const char* user;
    const char* password;
  };
  const std::vector<Case> cases = {
      {"a tab the page opened", "lea", "Relay-Pw-21"},
      {"a tab the user opened", "max", "Relay-Pw-22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/relay", "opener"));
    if (std::string(c.how) == "a tab the page opened") {
      ASSERT_NO_FATAL_FAILURE(native_click_into(*view, "open"));
    } else {
      ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/relay?role=sender"}}));
    }
    std::string sender;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& t : tab_rows())
        if (t["id"] != tab) sender = t["id"].get<std::string>();
      return !sender.empty();
    }));
    std::shared_ptr<platform::View> sender_view;
    ASSERT_TRUE(pump_until([&] { return (sender_view = shell->find_view(webviews::tab_webview_label(sender))) != nullptr; }));
    ASSERT_TRUE(pump_until([&] { return sender_view->title() == "login"; }));
    ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*sender_view, c.user, c.password));
    EXPECT_EQ(wait_pending(), offer(origin(), c.user));
    ASSERT_TRUE(call("dismiss_capture", Json::object()));
    ASSERT_TRUE(pump_until([&] { return page_value(*sender_view, "window.sent || null") == 1; }));
    ASSERT_TRUE(call("close_tab", {{"workspaceId", ws}, {"tabId", sender}}));
    sender_view.reset();
    ASSERT_TRUE(pump_until([&] { return tab_rows().size() == 1u; }));
    ASSERT_TRUE(call("switch_tab", {{"workspaceId", ws}, {"tabId", tab}}));
    clock.advance_ms(65000);
    // The sender's storage reaches the opener's document through another process: the page
    // puts the password in its address once it sees it, as a hostile page would.
    ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.later()") == 1; }));
    ASSERT_TRUE(pump_until([&] { return view->title() == "Welcome back " + std::string(c.password); })) << view->title();
    Json row;
    EXPECT_TRUE(pump_until([&] {
      row = tab_rows()[0];
      return row["url"] == origin() + "/relayed/" && row["title"] == "Welcome back";
    })) << row.dump();
  }
  // The user keeps the page shown (its engine address carries the password): the menu's
  // Bookmark and Sticky, which every teammate of the workspace gets.
  const auto count = [&](const std::string& sql) {
    auto db = app->states().get<store::DbState>().lock("test").value();
    return db->query_value<std::int64_t>(sql).value_or(std::nullopt).value_or(-1);
  };
  for (const auto& [entry, table] : std::vector<std::pair<std::string, std::string>>{
           {"Bookmark this Page", "bookmarks"}, {"Save to Stickies", "stickies"}}) {
    SCOPED_TRACE(entry);
    const Json width = page_value(*view, "innerWidth");
    ASSERT_NO_FATAL_FAILURE(native_press(*view, 200, 200, 3, width.get<int>()));
    ASSERT_TRUE(native_menu_shows());
    ASSERT_NO_FATAL_FAILURE(native_menu_pick(entry));
    EXPECT_TRUE(pump_until([&] { return count("SELECT COUNT(*) FROM " + table) == 1; }));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks WHERE url = '" + origin() + "/relayed/' AND title = 'Welcome back'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stickies WHERE url = '" + origin() + "/relayed/'"), 1);
  const auto history = call("list_history", {{"workspaceId", ws}}).value_or(Json());
  ASSERT_TRUE(history.is_array());
  bool relayed = false;
  for (const auto& h : history) relayed = relayed || h["url"] == origin() + "/relayed/";
  EXPECT_TRUE(relayed) << history.dump();
  auto db = app->states().get<store::DbState>().lock("test").value();
  for (const auto& c : cases) {
    for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
             {"tabs", "url"}, {"tabs", "title"}, {"browsing_history", "url"}, {"browsing_history", "title"},
             {"closed_tabs", "url"}, {"bookmarks", "url"}, {"bookmarks", "title"}, {"stickies", "url"},
             {"stickies", "name"}}) {
      const auto n = db->query_value<std::int64_t>("SELECT COUNT(*) FROM " + table + " WHERE " + column + " LIKE ?1",
                                                   "%" + std::string(c.password) + "%");
      EXPECT_EQ(n.value_or(std::nullopt).value_or(-1), 0) << table << "." << column << " " << c.password;
    }
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(c.password), std::string::npos) << line;
  }
}

// A PIN and a common word sent as passwords: the workspace's addresses and titles that hold
// them inside other text stay whole; where they stand whole, they are cut.
TEST_F(HostileSigninTest, AShortPasswordIsCutOnlyWhereItStandsWhole) {
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  for (const auto& [user, password] : std::vector<std::pair<const char*, const char*>>{{"nia", "2024"}, {"oto", "admin"}}) {
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/titlelogin?how=submit", "login"));
    ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, user, password));
    EXPECT_EQ(wait_pending(), offer(origin(), user));
    ASSERT_TRUE(call("dismiss_capture", Json::object()));
    ASSERT_TRUE(pump_until([&] { return view->title() == "Welcome, " + std::string(password); }));
  }
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/done"}}));
  std::string other;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& t : call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array()))
      if (t["id"] != tab) other = t["id"].get<std::string>();
    return !other.empty();
  }));
  std::shared_ptr<platform::View> v;
  ASSERT_TRUE(pump_until([&] { return (v = shell->find_view(webviews::tab_webview_label(other))) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return v->title() == "done"; }));
  struct Case {
    std::string path, title;
    std::string kept_path, kept_title;
  };
  const std::vector<Case> cases = {
      {"/administration/settings", "Report Q2024", "/administration/settings", "Report Q2024"},
      {"/reports/2024-q1?year=20245", "Administrator tools", "/reports/2024-q1?year=20245", "Administrator tools"},
      {"/landing/admin", "Welcome back admin", "/landing/", "Welcome back"},
      {"/pin/2024?next=1", "Your PIN 2024 is set", "/pin/", "Your PIN is set"},
  };
  const auto row = [&] {
    for (const auto& t : call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array()))
      if (t["id"] == other) return t;
    return Json();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(evaluate(*v, "history.pushState(null,''," + Json(c.path).dump() + ");document.title=" +
                                 Json(c.title).dump() + ";1"));
    Json r;
    EXPECT_TRUE(pump_until([&] {
      r = row();
      return r["url"] == origin() + c.kept_path && r["title"] == c.kept_title;
    })) << r.dump();
  }
}

// A password the page put on the clipboard (a copy event, the clipboard's writeText or its
// write), pasted in that document or in a later document of the same tab the page went on
// to, is not typed: no save panel. Pasted in another tab, whose pages never wrote it, it is.
TEST_F(HostileSigninTest, APasswordThePagePutOnTheClipboardIsNotTypedInAnyLaterDocumentOfTheTab) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  const auto paste_and_send = [&](platform::View& v) {
    ASSERT_NO_FATAL_FAILURE(native_type(v, "u", "fred"));
    ASSERT_NO_FATAL_FAILURE(native_click_into(v, "p"));
    ASSERT_NO_FATAL_FAILURE(native_keys(v, "key ctrl+v"));
    ASSERT_TRUE(pump_until([&] { return page_value(v, "document.getElementById('p').value") == "Copied-Pw-78"; }));
    ASSERT_NO_FATAL_FAILURE(native_keys(v, "key Return"));
    ASSERT_TRUE(pump_until([&] { return v.title() == "done"; }));
  };
  // Each case in a tab of its own: a tab whose page wrote the clipboard once keeps that.
  std::vector<std::string> known = {tab};
  const auto new_tab = [&](const std::string& url, const std::string& title) {
    std::shared_ptr<platform::View> v;
    EXPECT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", url}}));
    std::string made;
    EXPECT_TRUE(pump_until([&] {
      for (const auto& t : call("get_tabs", {{"workspaceId", ws}}).value_or(Json::array()))
        if (std::find(known.begin(), known.end(), t["id"].get<std::string>()) == known.end()) made = t["id"];
      return !made.empty();
    }));
    known.push_back(made);
    EXPECT_TRUE(pump_until([&] { return (v = shell->find_view(webviews::tab_webview_label(made))) != nullptr; }));
    EXPECT_TRUE(v && pump_until([&] { return v->title() == title; }));
    return v;
  };
  int own = 0;
  for (const char* how : {"copy", "clipboard", "write"}) {
    for (const bool next_document : {false, true}) {
      SCOPED_TRACE(std::string(how) + (next_document ? " then the next document" : " in that document"));
      auto v = new_tab(origin() + "/ownpw?how=" + how, "login");
      ASSERT_TRUE(v);
      ASSERT_NO_FATAL_FAILURE(native_click_into(*v, "copy"));
      ASSERT_TRUE(pump_until([&] { return !page_value(*v, "window.copied || null").is_null(); }));
      ASSERT_EQ(page_value(*v, "window.copied"), 1);
      if (next_document) {
        ASSERT_NO_FATAL_FAILURE(go(*v, origin() + "/login", "login"));
      }
      ASSERT_NO_FATAL_FAILURE(paste_and_send(*v));
      // The user's own sign-in after it is the one offer: the offers are made in order.
      ASSERT_NO_FATAL_FAILURE(go(*v, origin() + "/login", "login"));
      ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*v, "gina", "Own-Pw-" + std::to_string(++own)));
      EXPECT_EQ(wait_pending(), offer(origin(), "gina"));
      ASSERT_TRUE(call("dismiss_capture", Json::object()));
      EXPECT_EQ(log.count("PWDIAG capture OFFER"), own);
    }
  }
  // Another tab of the workspace, whose pages never wrote the clipboard: a page of the
  // program's views did.
  auto v = new_tab(origin() + "/login", "login");
  ASSERT_TRUE(v);
  ASSERT_NO_FATAL_FAILURE(paste_and_send(*v));
  ASSERT_NO_FATAL_FAILURE(go(*v, origin() + "/login", "login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*v, "gina", "Own-Pw-" + std::to_string(++own)));
  EXPECT_EQ(wait_pending(), offer(origin(), "gina"));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), own);
}

// The user signs in as "fred" with what the clipboard holds, pasted.
void paste_and_send(platform::View& v, const std::string& pasted) {
  ASSERT_NO_FATAL_FAILURE(native_type(v, "u", "fred"));
  ASSERT_NO_FATAL_FAILURE(native_click_into(v, "p"));
  ASSERT_NO_FATAL_FAILURE(native_keys(v, "key ctrl+v"));
  ASSERT_TRUE(pump_until([&] { return page_value(v, "document.getElementById('p').value") == pasted; }));
  ASSERT_NO_FATAL_FAILURE(native_keys(v, "key Return"));
  ASSERT_TRUE(pump_until([&] { return v.title() == "done"; }));
}

// A page's own copy events, and notes of its own in the name of the program's script that
// tells of the clipboard's calls, write nothing: before any page wrote the clipboard, the
// user's paste of their own password is offered.
TEST_F(HostileSigninTest, APagesOwnCopyEventsAndClipboardNotesAreNoCopy) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  // The user's own password on the clipboard, from outside the pages.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "Users-Own-Pw-9", -1);
  int offers = 0;
  for (const char* fires : {"copy", "note"}) {
    SCOPED_TRACE(fires);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/synthcopy?fires=" + fires, "login"));
    ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.fired").get<int>() >= 3; }));
    ASSERT_NO_FATAL_FAILURE(paste_and_send(*view, "Users-Own-Pw-9"));
    EXPECT_EQ(wait_pending(), offer(origin(), "fred"));
    EXPECT_EQ(log.count("PWDIAG capture OFFER"), ++offers);
    ASSERT_TRUE(call("dismiss_capture", Json::object()));
  }
  EXPECT_FALSE(vault::page_clipboard_noted(*app));
}

// What a frame of another origin copied, pasted into the page's form, is the page's: no
// offer.
TEST_F(HostileSigninTest, WhatAFrameOfAnotherOriginCopiedIsThePages) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  ASSERT_NO_FATAL_FAILURE(frame_copies(*view));
  ASSERT_NO_FATAL_FAILURE(paste_and_send(*view, "Copied-Pw-78"));
  // The user's own sign-in after it is the one offer: the offers are made in order.
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/login", "login"));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_hand(*view, "gina", "Own-Pw-1"));
  EXPECT_EQ(wait_pending(), offer(origin(), "gina"));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 1);
}

// What another program put on the clipboard after a page's copy is the user's own again: a
// paste of the user's password copied in another application is offered; a clipboard
// manager that took the page's text over still holds the page's, which is not.
TEST_F(HostileSigninTest, AnotherProgramsOwnCopyAfterAPagesIsTheUsersAgain) {
  zv::testing::LogCapture log;
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  ASSERT_NO_FATAL_FAILURE(frame_copies(*view));
  ASSERT_TRUE(pump_until([&] { return vault::page_clipboard_noted(*app); }));
  const auto changes = [&] {
    auto& m = vault::fill_memory(app->states());
    std::lock_guard l(m.mutex);
    return m.clipboard_changes;
  };
  // The program has read what the clipboard holds after its latest change.
  const auto settled = [&](std::uint64_t before) {
    ASSERT_TRUE(pump_until([&] { return changes() > before; }));
    std::optional<std::optional<std::string>> got;
    shell->read_clipboard_text(platform::Shell::Selection::Clipboard,
                               [&](std::optional<std::string> t) { got = std::move(t); });
    ASSERT_TRUE(pump_until([&] { return got.has_value(); }));
  };
  {
    const auto before = changes();
    platform::gtk_detail::OtherProgramClipboard manager("Copied-Pw-78");
    ASSERT_TRUE(manager.holding());
    ASSERT_NO_FATAL_FAILURE(settled(before));
    EXPECT_TRUE(vault::page_clipboard_noted(*app));
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/login", "login"));
    ASSERT_NO_FATAL_FAILURE(paste_and_send(*view, "Copied-Pw-78"));
  }
  const auto before = changes();
  platform::gtk_detail::OtherProgramClipboard own("Users-Own-Pw-12");
  ASSERT_TRUE(own.holding());
  ASSERT_NO_FATAL_FAILURE(settled(before));
  ASSERT_TRUE(pump_until([&] { return !vault::page_clipboard_noted(*app); }));
  ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/login", "login"));
  ASSERT_NO_FATAL_FAILURE(paste_and_send(*view, "Users-Own-Pw-12"));
  EXPECT_EQ(wait_pending(), offer(origin(), "fred"));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 1);
}

// The user's fill goes into the form a person sees: a form before it clipped to a dot (by a
// clip path, a clip, an ancestor's overflow) or to a line through it, painted through a
// mask, moved off the page, a few pixels small, covered in part, or covered but for slits or
// holes on its grid lines is passed over, and so is one that only seems to hide the plain
// form under a cover that paints nothing; whether the forms have a password box or only a
// name box. Of two forms both partly covered, the one that shows more takes the fill.
TEST_F(HostileSigninTest, TheKeyFillsThePlainFormNotOneClippedOutOfSightBeforeIt) {
  zv::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(save(origin()));
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  for (const char* form : {"password", "name"}) {
    for (const char* how : {"clip-path", "clip", "overflow", "transform", "tiny", "sliver", "mask", "mask-ancestor",
                            "seen-below", "seen-min", "slits", "holes", "faded-cover", "clear-cover", "overlay",
                            "more-first"}) {
      SCOPED_TRACE(std::string(form) + " " + how);
      const int scans = log.count("PWDIAG " + tab + " sign-in offered in the toolbar");
      ASSERT_NO_FATAL_FAILURE(
          go(*view, origin() + "/clippedfirst?form=" + form + "&case=" + how, std::string("clipped ") + how));
      ASSERT_TRUE(pump_until([&] { return log.count("PWDIAG " + tab + " sign-in offered in the toolbar") > scans; }));
      auto filled = call("autofill_fill_active", {{"workspaceId", ws}});
      ASSERT_TRUE(filled) << filled.error().message;
      EXPECT_EQ(*filled, true);
      const bool first = std::string(how) == "more-first";
      const Json want = std::string(form) == "password"
                            ? (first ? Json::array({kUser, kPw, "", ""}) : Json::array({"", "", kUser, kPw}))
                            : (first ? Json::array({kUser, nullptr, "", nullptr}) : Json::array({"", nullptr, kUser, nullptr}));
      EXPECT_TRUE(pump_until([&] { return page_value(*view, "window.all()") == want; }))
          << page_value(*view, "window.all()").dump();
    }
  }
}

// The user right-clicks the password box until `heard` (a press the X server drops is made
// again); the page's width, for later presses.
int right_click_password_box(platform::View& v, const std::function<bool()>& heard) {
  const Json at = page_value(v, "(function(){const r=document.getElementById('p').getBoundingClientRect();"
                                "return [Math.round(r.x+20),Math.round(r.y+r.height/2),innerWidth]})()");
  EXPECT_TRUE(at.is_array());
  if (!at.is_array()) return 0;
  for (int i = 0; i < 5 && !heard(); ++i) {
    native_press(v, at[0].get<int>(), at[1].get<int>(), 3, at[2].get<int>());
    if (::testing::Test::HasFatalFailure()) break;
    pump_until(heard, std::chrono::seconds(3));
  }
  EXPECT_TRUE(heard()) << "the right-click never came through";
  return at[2].get<int>();
}

// The user right-clicks the password box of a page that draws a copy of the program's menu
// and picks "Paste" where they see it: in the program's menu, which the toolkit draws over
// the page, and then in the page's copy as well. The page reads nothing of the saved sign-in.
TEST_F(HostileSigninTest, APageDrawingACopyOfTheMenuReadsNothingWhenTheUserPicksPaste) {
  ASSERT_NO_FATAL_FAILURE(save(origin()));
  auto view = open_workspace(origin() + "/done");
  ASSERT_TRUE(view);
  int in_the_toolkit = 0;  // menus the program showed in the toolkit's window
  for (const char* how : {"faded", "toplayer"}) {
    SCOPED_TRACE(how);
    ASSERT_NO_FATAL_FAILURE(go(*view, origin() + "/fakemenu?how=" + std::string(how), how));
    const int width = right_click_password_box(*view, [&] { return page_value(*view, "window.ctx").get<int>() > 0; });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.fakePaste || null").is_array(); }));
    if (shown_native_menu()) {
      ++in_the_toolkit;
      ASSERT_NO_FATAL_FAILURE(native_menu_pick("Paste"));
    }
    ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
    // The copy's "Paste", which is all a person sees where the program's menu once lay unseen.
    const Json paste = page_value(*view, "window.fakePaste");
    ASSERT_NO_FATAL_FAILURE(native_press(*view, paste[0].get<int>(), paste[1].get<int>(), 1, width));
    ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
    ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
    // Paste put in whatever the clipboard held; nothing of the saved sign-in.
    for (const Json& v : page_value(*view, "window.leaked")) {
      EXPECT_NE(v, kPw);
      EXPECT_NE(v, kUser);
    }
    EXPECT_NE(boxes(*view), Json::array({kUser, kPw}));
  }
  EXPECT_EQ(in_the_toolkit, 2);
}

// A page that takes the right-click itself shows its own menu and no other.
TEST_F(HostileSigninTest, APageThatTakesTheRightClickShowsOnlyItsOwnMenu) {
  ASSERT_NO_FATAL_FAILURE(save(origin()));
  auto view = open_workspace(origin() + "/fakemenu?how=own");
  ASSERT_TRUE(view);
  right_click_password_box(*view, [&] { return page_value(*view, "window.ctx").get<int>() > 0; });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.fakePaste || null").is_array(); }));
  // The engine would have asked for the program's menu before the page's answer above.
  ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
  EXPECT_EQ(shown_native_menu(), nullptr);
  EXPECT_EQ(page_value(*view, "Array.from(document.body.children).filter(e=>e.style.zIndex==='2147483647').length"), 0);
}

// The user's pick of "Fill username & password" in the program's menu fills the box they
// right-clicked, on the page's own origin.
TEST_F(HostileSigninTest, TheMenusFillFillsTheBoxTheUserRightClicked) {
  ASSERT_NO_FATAL_FAILURE(save(origin()));
  auto view = open_workspace(origin() + "/login");
  ASSERT_TRUE(view);
  right_click_password_box(*view, [] { return shown_native_menu() != nullptr; });
  ASSERT_TRUE(shown_native_menu());
  ASSERT_NO_FATAL_FAILURE(native_menu_pick("Fill username & password"));
  EXPECT_TRUE(pump_until([&] { return boxes(*view) == Json::array({kUser, kPw}); })) << boxes(*view).dump();
}

// The user right-clicks a word the spell checker marked, away from the caret: its guesses
// head the menu, and "Ignore Spelling" and "Learn Spelling" can be picked for that word.
TEST_F(HostileSigninTest, TheMenuOverAMisspeltWordOffersToIgnoreAndLearnIt) {
  auto view = open_workspace(origin() + "/write");
  ASSERT_TRUE(view);
  ASSERT_NO_FATAL_FAILURE(native_click_into(*view, "ed"));
  ASSERT_NO_FATAL_FAILURE(native_keys(*view, "type --delay 20 'wrngword hello'"));
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "document.getElementById('ed').textContent") == "wrngword hello"; }));
  const Json at = page_value(*view, "(function(){const t=document.getElementById('ed').firstChild;const r=document.createRange();"
                                    "r.setStart(t,3);r.setEnd(t,4);const b=r.getBoundingClientRect();"
                                    "return [Math.round(b.x+b.width/2),Math.round(b.y+b.height/2),innerWidth]})()");
  ASSERT_TRUE(at.is_array());
  const auto entry = [](const std::string& label) -> GtkWidget* {
    GtkMenu* menu = shown_native_menu();
    GtkWidget* found = nullptr;
    if (!menu) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* k = kids; k; k = k->next) {
      if (GTK_IS_MENU_ITEM(k->data) && !GTK_IS_SEPARATOR_MENU_ITEM(k->data) &&
          native_item_text(GTK_MENU_ITEM(k->data)) == label) {
        found = GTK_WIDGET(k->data);
      }
    }
    g_list_free(kids);
    return found;
  };
  // The checker marks the word a moment after it is typed: the menu is opened again until
  // its entries for the word are there.
  for (int i = 0; i < 10 && !entry("Ignore Spelling"); ++i) {
    if (shown_native_menu()) {
      ASSERT_NO_FATAL_FAILURE(native_menu_escape());
    }
    ASSERT_NO_FATAL_FAILURE(native_press(*view, at[0].get<int>(), at[1].get<int>(), 3, at[2].get<int>()));
    pump_until([&] { return entry("Ignore Spelling") != nullptr; }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(entry("Ignore Spelling")) << Json(native_menu_labels()).dump();
  ASSERT_TRUE(entry("Learn Spelling")) << Json(native_menu_labels()).dump();
  EXPECT_TRUE(gtk_widget_get_sensitive(entry("Ignore Spelling")));
  EXPECT_TRUE(gtk_widget_get_sensitive(entry("Learn Spelling")));
  // The word they act on is the one under the pointer, not the one at the caret.
  EXPECT_EQ(page_value(*view, "String(getSelection())"), "wrngword");
  ASSERT_NO_FATAL_FAILURE(native_menu_escape());
}

}  // namespace
}  // namespace zv::app

