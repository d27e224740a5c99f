import { afterEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, invoke, listen } from "./index";

afterEach(() => {
  delete window.__ZV__;
});

describe("bridge", () => {
  it("is unavailable until a transport installs itself", async () => {
    expect(bridgeAvailable()).toBe(false);
    expect(() => invoke("core_version")).toThrow("the command bridge is not available");
  });

  it("passes the name and arguments through and settles with the backend's answer", async () => {
    const calls: Array<[string, unknown]> = [];
    window.__ZV__ = {
      invoke: (name, args) => {
        calls.push([name, args]);
        return name === "core_version" ? Promise.resolve("2.1.4") : Promise.reject("Command x not found");
      },
      listen: () => () => {},
    };
    await expect(invoke<string>("core_version")).resolves.toBe("2.1.4");
    await expect(invoke("x", { a: 1 })).rejects.toBe("Command x not found");
    expect(calls).toEqual([
      ["core_version", {}],
      ["x", { a: 1 }],
    ]);
  });

  it("hands listeners the payload and stops on unlisten", () => {
    const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
    const off = vi.fn();
    window.__ZV__ = {
      invoke: () => Promise.resolve(null),
      listen: (name, cb) => {
        handlers.set(name, cb);
        return off;
      },
    };
    const seen: unknown[] = [];
    const stop = listen<{ id: string }>("workspaces-changed", (p) => seen.push(p));
    handlers.get("workspaces-changed")!({ event: "workspaces-changed", payload: { id: "w1" } });
    expect(seen).toEqual([{ id: "w1" }]);
    stop();
    expect(off).toHaveBeenCalledOnce();
  });
});
