// Reports whether the page captures the microphone or the camera ("zmedia"), again every
// 20 s while it does, and a last "all off" when the page goes away.
(function () {
  const md: any = (navigator as any).mediaDevices;
  if (!md || md.__zmedia) return;
  md.__zmedia = 1;
  const post = (() => {
    try {
      const h = (window as any).webkit.messageHandlers.zvpage;
      const p = h.postMessage.bind(h);
      return (m: object) => { try { p(JSON.stringify(m)); } catch (e) {} };
    } catch (e) { return (_m: object) => {}; }
  })();
  let audio = 0, video = 0, mic = false, cam = false;
  let timer: any = null;
  const live: MediaStreamTrack[] = [];
  const report = () => {
    const m = audio > 0, c = video > 0;
    if (m !== mic || c !== cam) { mic = m; cam = c; post({ t: "zmedia", mic, cam }); }
    if (timer) { clearInterval(timer); timer = null; }
    if (audio > 0 || video > 0) timer = setInterval(() => post({ t: "zmedia", mic, cam }), 20000);
  };
  const watch = (stream: MediaStream) => {
    for (const track of stream.getTracks()) {
      let ended = false;
      const end = () => {
        if (ended) return; ended = true;
        if (track.kind === "video") video--; else audio--;
        const i = live.indexOf(track); if (i >= 0) live.splice(i, 1);
        report();
      };
      if (track.kind === "video") video++; else audio++;
      live.push(track);
      track.addEventListener("ended", end);
      const stop = track.stop.bind(track);
      (track as any).stop = () => { end(); stop(); };
    }
    report();
  };
  for (const name of ["getUserMedia", "getDisplayMedia"]) {
    const real = md[name];
    if (typeof real !== "function") continue;
    md[name] = function (this: any, ...args: any[]) {
      const p = real.apply(this, args);
      try { p.then((s: MediaStream) => { try { watch(s); } catch (e) {} }, () => {}); } catch (e) {}
      return p;
    };
  }
  (window as any).__zmediaStop = () => { for (const t of live.slice()) { try { t.stop(); } catch (e) {} } };
  window.addEventListener("pagehide", () => {
    if (audio !== 0 || video !== 0) { audio = 0; video = 0; report(); }
  });
})();
