// A person's pointer rests on a card for a moment before the click that opens it; the
// workspace's engine processes take about as long to start, so they start in that moment
// and the window's page loads sooner. A pointer only passing over a card starts nothing.

// How long the pointer stays on a card before it counts as resting there: a pointer
// crossing the grid spends less on each card it passes.
export const REST_MS = 65;

export interface OpenAhead {
  // The pointer came onto the card of `id`.
  enter(id: string): void;
  // It left that card.
  leave(id: string): void;
  // The card has the keyboard's focus: Enter may open it at any moment.
  focus(id: string): void;
}

export function openAhead(prepare: (id: string) => void): OpenAhead {
  let on = "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => clearTimeout(timer);
  return {
    enter(id) {
      stop();
      on = id;
      timer = setTimeout(() => prepare(id), REST_MS);
    },
    leave(id) {
      if (on === id) stop();
    },
    focus(id) {
      stop();
      prepare(id);
    },
  };
}

// The handlers of something other than a card that opens workspace `id` when chosen (a
// search hit, a switcher's row): the pointer resting on it, or the keyboard's focus.
export function aheadOf(ahead: OpenAhead | undefined, id: string) {
  return ahead ? { onPointerEnter: () => ahead.enter(id), onPointerLeave: () => ahead.leave(id), onFocus: () => ahead.focus(id) } : {};
}
