import { Component, type ReactNode } from "react";
import { note } from "../../model/browsing/backend";

// A part of the chrome that fails to draw is left out and logged; the rest stays usable.
export class Region extends Component<{ name: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    note(`chrome region ${this.props.name} failed: ${String(error)}`);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}
