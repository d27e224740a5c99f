import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AccountPhoto } from "./AccountPhoto";

afterEach(cleanup);

function backend(stored: string | null, failing = false) {
  const calls: [string, unknown][] = [];
  const be = {
    has: () => true,
    invoke: async <T,>(name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      if (name === "account_pref_get") return stored as T;
      if (failing && name === "set_my_avatar") throw "HTTP 413";
      return null as T;
    },
  };
  return { be, calls };
}

describe("AccountPhoto", () => {
  it("crops a chosen picture, keeps it and sends it; a failed send changes nothing", async () => {
    const { be, calls } = backend(null, true);
    const zooms: number[] = [];
    render(<AccountPhoto be={be} crop={(_img, zoom) => (zooms.push(zoom), "data:image/jpeg;base64,AAA")} />);
    const file = new File([new Uint8Array([1, 2, 3])], "me.png", { type: "image/png" });
    fireEvent.change(screen.getByTestId("account-photo-input"), { target: { files: [file] } });
    await screen.findByText("Crop your photo");
    fireEvent.change(screen.getByRole("slider"), { target: { value: "2" } });
    fireEvent.click(screen.getByRole("button", { name: "Use photo" }));
    await waitFor(() => expect(calls.some(([n]) => n === "set_my_avatar")).toBe(true));
    expect(zooms).toEqual([2]);
    expect(calls).toContainEqual(["account_pref_set", { key: "avatar", value: "data:image/jpeg;base64,AAA" }]);
    expect(calls).toContainEqual(["set_my_avatar", { avatar: "data:image/jpeg;base64,AAA" }]);
    expect((screen.getByAltText("Your photo") as HTMLImageElement).src).toBe("data:image/jpeg;base64,AAA");
    expect(screen.queryByText("Crop your photo")).toBeNull();
  });

  it("removes the stored photo with null", async () => {
    const { be, calls } = backend("data:image/jpeg;base64,OLD");
    render(<AccountPhoto be={be} />);
    await screen.findByAltText("Your photo");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove" })));
    expect(calls).toContainEqual(["account_pref_set", { key: "avatar", value: null }]);
    expect(calls).toContainEqual(["set_my_avatar", { avatar: null }]);
    expect(screen.queryByAltText("Your photo")).toBeNull();
  });
});
