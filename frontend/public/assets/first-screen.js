// Runs only in a main page the program started from the home screen's last picture. The
// picture paints with the page's first frame; the app's script starts after that frame,
// since compiling it would otherwise hold the frame back, and its first render replaces
// the picture with the live screen.
(function () {
  // The main window's first readings (who is signed in, the stored answer to the migration
  // offer, home's lists and preferences) go out now rather than once the app's script has
  // compiled; the script's own asks of the same commands take these answers, each once
  // (see the bridge's invoke). A change to what they read meanwhile drops them all, and
  // the app asks again.
  function readEarly(zv) {
    var readings = {};
    var offs = [];
    var early = {
      readings: readings,
      stop: function () {
        offs.forEach(function (off) { try { off(); } catch (e) {} });
        offs = [];
      }
    };
    function ask(name, args) {
      var p = zv.invoke(name, args);
      p.catch(function () {});
      readings[name + " " + JSON.stringify(args)] = p;
      return p;
    }
    var session = ask("sync_session", {});
    var choice = ask("account_pref_get", { key: "mig_choice" });
    // The server is asked about the migration offer only while no answer is stored, as the
    // offer's own check does.
    Promise.all([session, choice]).then(function (r) {
      var s = r[0];
      if (window.__ZV_EARLY__ === early && s && typeof s.accountId === "string" && r[1] === null) ask("migration_self_status", {});
    }, function () {});
    ask("list_workspaces", {}).then(function (list) {
      if (window.__ZV_EARLY__ !== early || !Array.isArray(list)) return;
      list.forEach(function (w) {
        if (w && typeof w.id === "string") ask("get_time_today", { workspaceId: w.id });
      });
    }, function () {});
    ask("list_pending_workspaces", {});
    ["org_workspace_id", "home_starred", "home_order", "home_sort"].forEach(function (key) {
      ask("account_pref_get", { key: key });
    });
    ["workspaces-changed", "sync-applied", "calendar-changed", "calendar-due", "force-signed-out"].forEach(function (name) {
      offs.push(zv.listen(name, function () {
        if (window.__ZV_EARLY__ === early) window.__ZV_EARLY__ = undefined;
        early.stop();
      }));
    });
    window.__ZV_EARLY__ = early;
  }
  if (window.__ZV__ && !window.__ZV_EARLY__) {
    try {
      readEarly(window.__ZV__);
    } catch (e) {
      window.__ZV_EARLY__ = undefined;
    }
  }

  var started = false;
  function start() {
    if (started) return;
    started = true;
    var entry = document.querySelector("link[data-entry]");
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = entry ? entry.href : "/assets/app.js";
    document.head.appendChild(script);
  }
  var picture = document.querySelector("#root > .first-screen");
  var drawn = picture && picture.querySelector("[data-picture-width]");
  // Drawn for another window width, the picture would jump to the live layout: the page
  // starts without it (nothing has been painted yet).
  if (picture && (!drawn || Number(drawn.getAttribute("data-picture-width")) !== window.innerWidth)) {
    picture.remove();
    picture = null;
  }
  // A hidden window draws no frame to wait for.
  if (!picture || document.visibilityState === "hidden") return start();
  setTimeout(start, 400);
  requestAnimationFrame(function () {
    setTimeout(function () {
      if (window.__ZV__) window.__ZV__.invoke("debug_note", { line: "home painted (last picture)" }).catch(function () {});
      start();
    }, 0);
  });
})();
