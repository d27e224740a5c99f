import { cleanup, render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { chunk, chunkWhenShown } from "./chunk";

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

  it("draws the view when the chunk arrives between the empty draw and its effect", async () => {
    // Outside act, as in a page: the effects run from the scheduler, after the chunk's
    // already-settled promise has handed its module over.
    const acting = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    try {
      const View = chunk<object>(() => Promise.resolve({ default: () => <p>quick</p> }));
      root.render(<View />);
      await new Promise((r) => setTimeout(r, 50));
      expect(host.textContent).toBe("quick");
    } finally {
      root.unmount();
      host.remove();
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = acting;
    }
  });

  it("keeps a dialog's chunk unasked for until it is shown, then draws it whatever its props", async () => {
    let loads = 0;
    const Dialog = chunkWhenShown<{ open: boolean }>(
      () => {
        loads++;
        return Promise.resolve({ default: ({ open }: { open: boolean }) => <p>{open ? "open" : "closed"}</p> });
      },
      (p) => p.open,
    );
    const { container, rerender } = render(<Dialog open={false} />);
    expect(container.textContent).toBe("");
    expect(loads).toBe(0);
    rerender(<Dialog open />);
    expect(await screen.findByText("open")).toBeTruthy();
    // Closed again, it is its own to draw: it stays in the tree as it would have been.
    rerender(<Dialog open={false} />);
    expect(screen.getByText("closed")).toBeTruthy();
    expect(loads).toBe(1);

    const Preloaded = chunkWhenShown<{ open: boolean }>(() => Promise.resolve({ default: () => <p>in</p> }), (p) => p.open);
    expect(Preloaded.loaded).toBe(false);
    await Preloaded.preload();
    expect(Preloaded.loaded).toBe(true);
    render(<Preloaded open={false} />);
    expect(screen.getByText("in")).toBeTruthy();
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
