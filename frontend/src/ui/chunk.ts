// A view kept in a chunk of its own, drawn the moment the chunk is in. React's `lazy` first
// shows its Suspense fallback and then holds the view back until 300 ms after that
// fallback appeared (its reveal throttle), however quickly the chunk came: on a page that
// opens straight onto one such view, most of its first paint. Here the first draw is
// empty and the chunk's arrival is an ordinary update; a chunk that fails to load fails
// the draw, as `lazy` does.
import { createElement, useEffect, useState, type ComponentType } from "react";

export interface Chunk<P extends object> {
  (props: P): ReturnType<typeof createElement> | null;
  // Brings the chunk in ahead of its first draw.
  preload(): Promise<void>;
  // Whether the chunk is in.
  readonly loaded: boolean;
}

export function chunk<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): Chunk<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const start = () =>
    (loading ??= load().then((m) => {
      loaded = m.default;
    }));
  const view = function Chunk(props: P) {
    const [failed, setFailed] = useState<{ error: unknown } | null>(null);
    const [, setReady] = useState(false);
    const drewView = loaded !== null;
    if (!drewView) void start().catch(() => {});
    // Keyed to what this first draw showed, not to whether the chunk is in by now: it can
    // arrive between the empty draw and this effect, and the view must still be drawn.
    useEffect(() => {
      if (drewView) return;
      let gone = false;
      start().then(
        () => !gone && setReady(true),
        (error: unknown) => !gone && setFailed({ error }),
      );
      return () => {
        gone = true;
      };
    }, []); // eslint-disable-line react-hooks/exhaustive-deps
    if (failed) throw failed.error;
    return loaded ? createElement(loaded, props) : null;
  };
  return Object.defineProperties(view, {
    preload: { value: () => start() },
    loaded: { get: () => loaded !== null },
  }) as Chunk<P>;
}

// A dialog in a chunk of its own that is loaded only once it is first shown: until then,
// closed, it draws nothing and asks for nothing. Once in, it is drawn whatever its props,
// as if it had been there all along (its closing and opening again are its own).
export function chunkWhenShown<P extends object>(
  load: () => Promise<{ default: ComponentType<P> }>,
  shown: (props: P) => boolean,
): Chunk<P> {
  const view = chunk(load);
  const whenShown = function WhenShown(props: P) {
    return view.loaded || shown(props) ? createElement(view, props) : null;
  };
  return Object.defineProperties(whenShown, {
    preload: { value: () => view.preload() },
    loaded: { get: () => view.loaded },
  }) as Chunk<P>;
}
