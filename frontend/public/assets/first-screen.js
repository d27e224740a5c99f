// Runs only in a main page the program started from the home screen's last picture. The
// picture paints with the page's first frame; the app's script starts after that frame,
// since compiling it would otherwise hold the frame back, and its first render replaces
// the picture with the live screen.
(function () {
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
