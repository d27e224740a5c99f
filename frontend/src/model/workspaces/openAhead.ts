// A person's pointer rests on a card for a moment before the click that opens it; the
// workspace's engine processes take about as long to start, so they start in that moment
// and the window's page loads sooner. A pointer only passing over a card starts nothing,
// nor does the keyboard's focus passing through: each start costs the engine a page
// process and the program's pages a toolbar and a rail.

// How long the pointer stays on a card before it counts as resting there: a pointer
// crossing the grid spends less on each card it passes.
export const REST_MS = 65;

export interface OpenAhead {
  // The pointer came onto the card of `id`.
  enter(id: string): void;
  // It left that card.
  leave(id: string): void;
  // The card took the keyboard's focus: kept for as long as a pointer's rest, Enter may
  // open it at any moment; passed on sooner (Tab held down), it starts nothing.
  focus(id: string): void;
}

export function openAhead(prepare: (id: string) => void): OpenAhead {
  let on = "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => clearTimeout(timer);
  const rest = (id: string) => {
    stop();
    on = id;
    timer = setTimeout(() => prepare(id), REST_MS);
  };
  return {
    enter: rest,
    leave(id) {
      if (on === id) stop();
    },
    focus: rest,
  };
}

// The handlers of something other than a card that opens workspace `id` when chosen (a
// search hit, a switcher's row): the pointer resting on it, or the keyboard's focus.
export function aheadOf(ahead: OpenAhead | undefined, id: string) {
  return ahead ? { onPointerEnter: () => ahead.enter(id), onPointerLeave: () => ahead.leave(id), onFocus: () => ahead.focus(id) } : {};
}
