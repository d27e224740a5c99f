// Runs only in a main page the program started from the home screen's last picture. The
// picture paints with the page's first frame; the app's script starts after that frame,
// since compiling it would otherwise hold the frame back, and its first render replaces
// the picture with the live screen.
(function () {
  var started = false;
  function start() {
    if (started) return;
    started = true;
    var preload = document.querySelector('link[rel="modulepreload"]');
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = preload ? preload.href : "/assets/app.js";
    document.head.appendChild(script);
  }
  // A hidden window draws no frame to wait for.
  if (document.visibilityState === "hidden") return start();
  setTimeout(start, 400);
  requestAnimationFrame(function () {
    setTimeout(function () {
      if (window.__ZV__) window.__ZV__.invoke("debug_note", { line: "home painted (last picture)" }).catch(function () {});
      start();
    }, 0);
  });
})();
