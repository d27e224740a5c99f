// A piece one screen shows that another screen draws: a dialog opened from two places, a
// panel in the toolbar, another feature's settings section. The showing screen declares
// the part with the props it passes; the router, the one place that knows every screen,
// says which component draws it. Until then the part draws nothing.
import { createElement, type ComponentType, type ExoticComponent, type ReactElement } from "react";

export interface Part<P extends object> {
  (props: P): ReactElement | null;
  displayName: string;
  drawWith(component: ComponentType<P> | ExoticComponent<P>): void;
}

export function part<P extends object>(name: string): Part<P> {
  let drawn: ComponentType<P> | ExoticComponent<P> | null = null;
  const piece = ((props: P) => (drawn ? createElement(drawn, props) : null)) as Part<P>;
  piece.displayName = name;
  piece.drawWith = (component) => {
    drawn = component;
  };
  return piece;
}
