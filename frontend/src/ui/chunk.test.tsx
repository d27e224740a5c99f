import { cleanup, render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { chunk } from "./chunk";

class Catch extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(e: unknown) {
    return { error: String(e) };
  }
  render() {
    return this.state.error ? <p>caught {this.state.error}</p> : this.props.children;
  }
}

afterEach(cleanup);

describe("chunk", () => {
  it("draws nothing until the chunk is in, then the view with its props, loading once", async () => {
    let loads = 0;
    let arrive!: () => void;
    const View = chunk<{ who: string }>(() => {
      loads++;
      return new Promise((resolve) => {
        arrive = () => resolve({ default: ({ who }: { who: string }) => <p>hello {who}</p> });
      });
    });
    const { container } = render(
      <>
        <View who="Ann" />
        <View who="Bob" />
      </>,
    );
    expect(container.textContent).toBe("");
    arrive();
    expect(await screen.findByText("hello Ann")).toBeTruthy();
    expect(screen.getByText("hello Bob")).toBeTruthy();
    // A view drawn after the chunk came is drawn at once.
    render(<View who="Cy" />);
    expect(screen.getByText("hello Cy")).toBeTruthy();
    expect(loads).toBe(1);
  });

  it("fails the draw when the chunk cannot load", async () => {
    const View = chunk<object>(() => Promise.reject(new Error("chunk gone")));
    const quiet = console.error;
    console.error = () => {};
    try {
      render(
        <Catch>
          <View />
        </Catch>,
      );
      expect(await screen.findByText("caught Error: chunk gone")).toBeTruthy();
    } finally {
      console.error = quiet;
    }
  });
});
