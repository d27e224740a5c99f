// How a screen asks for another route without knowing the router: the router answers
// through the function it registers here when it loads.
export type RouteName = string;

let go: ((name: RouteName) => void) | null = null;

export function navigate(name: RouteName): void {
  go?.(name);
}

export function answerNavigation(to: (name: RouteName) => void): void {
  go = to;
}
