// The command bridge as the program's own pages see it: window.__ZV__ with invoke, listen
// and emit. The shell runs this function with the bridge's address before any page script.
//
// Each command is posted to the program's own origin, whose answer is the backend's one
// answer as JSON text: {ok: true, value} or {ok: false, error}; a post refused or left
// unanswered fails as "no answer". The engine's script messages would do the same, but it
// makes a script context of its own for them in both processes and drops it again soon
// after, around every few messages: at rest that was most of what the program's pages cost.
//
// Commands asked in the same turn of the page's event loop (a screen's effects ask dozens at
// once) go out in one post, {batch: [message, ...]}: a post costs the page far more than the
// backend takes to answer most commands. The program writes each member's answer as a line
// of its own, [index, answer], as soon as that member is answered, so a slow command holds
// back no other; each caller gets only its own answer, and a member that never gets one
// fails alone, as "no answer".
(function (bridge) {
  if (window.__ZV__) return;
  var listeners = new Map();
  // The shell hands a page only the events it listens to. A listen says which document it
  // comes from (a new one listens afresh) and when it began, on the wall clock the shell reads
  // too (the engine's own Date.now, before any page script can stand in for it): what went
  // out of its name while it was on its way comes back with its answer. Until every listen
  // on its way is answered, the numbered events handed meanwhile wait, so those come in their
  // place among them; a shell that hands every event numbers none, and they are heard at once.
  var wallClock = Date.now;
  var documentId = Math.random().toString(36).slice(2) + wallClock().toString(36);
  var listensOnTheirWay = 0;
  var waiting = [];
  var putBack = false;

  function hand(name, payload) {
    var entry = listeners.get(name);
    if (!entry) return;
    Array.from(entry.callbacks).forEach(function (cb) {
      try { cb({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function handWaiting() {
    var events = waiting;
    waiting = [];
    // Events held for a listen carry the number they went out with, as every event the
    // shell hands does.
    if (putBack) events.sort(function (a, b) { return a[2] - b[2]; });
    putBack = false;
    events.forEach(function (e) { hand(e[0], e[1]); });
  }

  function post(body) {
    return fetch(bridge, { method: "POST", cache: "no-store", body: JSON.stringify(body) });
  }

  function sendOne(call) {
    post(call.body)
      .then(function (r) { return r.text(); })
      .then(function (text) { call.settle(JSON.parse(text)); })
      .then(null, function () { call.settle(null); });
  }

  function sendBatch(calls) {
    function take(line) {
      var got;
      try { got = JSON.parse(line); } catch (e) { return; }
      var call = Array.isArray(got) && typeof got[0] === "number" ? calls[got[0]] : undefined;
      if (call) call.settle(got[1]);
    }
    function rest() { calls.forEach(function (c) { c.settle(null); }); }
    post({ batch: calls.map(function (c) { return c.body; }) })
      .then(function (r) {
        if (!r.body) return r.text().then(function (text) { text.split("\n").forEach(take); });
        var reader = r.body.getReader();
        var decoder = new TextDecoder();
        // The part of a line read so far, in pieces: one long answer comes in many chunks,
        // and only a new chunk is searched for the line's end.
        var pieces = [];
        function read() {
          return reader.read().then(function (chunk) {
            var text = chunk.done ? decoder.decode() : decoder.decode(chunk.value, { stream: true });
            var from = 0;
            for (var end = text.indexOf("\n"); end >= 0; end = text.indexOf("\n", from)) {
              pieces.push(text.slice(from, end));
              take(pieces.join(""));
              pieces = [];
              from = end + 1;
            }
            if (from < text.length) pieces.push(text.slice(from));
            if (!chunk.done) return read();
            if (pieces.length) take(pieces.join(""));
          });
        }
        return read();
      })
      .then(rest, rest);
  }

  var queue = null;
  function flush() {
    var calls = queue;
    queue = null;
    if (calls.length === 1) sendOne(calls[0]);
    else sendBatch(calls);
  }

  // Resolves with the backend's answer object, or null when none came.
  function ask(body) {
    return new Promise(function (resolve) {
      var settled = false;
      if (!queue) {
        queue = [];
        queueMicrotask(flush);
      }
      queue.push({
        body: body,
        settle: function (answer) {
          if (settled) return;
          settled = true;
          resolve(answer);
        }
      });
    });
  }

  window.__ZV__ = {
    invoke: function (name, args) {
      return ask({ name: String(name), args: args === undefined ? {} : args }).then(function (a) {
        if (a && a.ok) return a.value;
        throw (a ? a.error : "no answer");
      });
    },
    listen: function (name, cb) {
      // The shell hears of every event the page listens to, so its access rules apply to
      // listening too; it delivers each event to the page once, whoever listens, so one
      // subscription serves all of the page's listeners of a name (a first screen listens
      // to dozens, many of them to the same few events).
      var entry = listeners.get(name);
      if (!entry) {
        listensOnTheirWay++;
        entry = {
          callbacks: new Set(),
          id: window.__ZV__.invoke("plugin:event|listen",
            { event: name, target: { kind: "Any" }, handler: 0, since: wallClock(), document: documentId })
            .then(function (answer) {
              if (answer === null || typeof answer !== "object") return answer;
              if (Array.isArray(answer.missed) && answer.missed.length) {
                answer.missed.forEach(function (e) { waiting.push(e); });
                putBack = true;
              }
              return answer.id;
            })
            .catch(function (e) { console.error(e); return null; })
            .then(function (n) {
              if (--listensOnTheirWay === 0) handWaiting();
              return n;
            })
        };
        listeners.set(name, entry);
      }
      entry.callbacks.add(cb);
      var listening = true;
      return function () {
        if (!listening) return;
        listening = false;
        entry.callbacks.delete(cb);
        if (entry.callbacks.size > 0 || listeners.get(name) !== entry) return;
        listeners.delete(name);
        entry.id.then(function (n) {
          if (n !== null) window.__ZV__.invoke("plugin:event|unlisten", { event: name, eventId: n }).catch(function () {});
        });
      };
    },
    emit: function (name, payload, number) {
      if (listensOnTheirWay > 0 && typeof number === "number") waiting.push([name, payload, number]);
      else hand(name, payload);
    }
  };
})
