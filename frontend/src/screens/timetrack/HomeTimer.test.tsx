import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { HomeTimer } from "./HomeTimer";

afterEach(() => {
  cleanup();
  delete window.__ZV__;
});

it("the home timer's Task picker switches, marks and sets the default, and creates a Task", async () => {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  let cats = [
    { id: "gw", name: "General Work", chargeable: true },
    { id: "mt", name: "Meeting", chargeable: true },
  ];
  const status = { tracking: true, paused: false, workspaceId: "w1", categoryId: "gw", projectId: null, todaySeconds: 3600 };
  window.__ZV__ = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args });
      if (name === "timer_status" || name === "timer_switch_category") return { ...status, categoryId: (args.categoryId as string) ?? "gw" };
      if (name === "list_categories") return cats;
      if (name === "get_default_category") return "mt";
      if (name === "create_category") {
        cats = [...cats, { id: "new", name: String(args.name), chargeable: true }];
        return cats[2];
      }
      return null;
    },
    listen: () => () => {},
  };
  render(<HomeTimer />);
  fireEvent.click(await screen.findByText("General Work"));
  const menu = screen.getByTestId("task-picker-menu");
  await waitFor(() => expect(screen.getByTitle("Default Task for this Workspace").getAttribute("aria-pressed")).toBe("true"));
  fireEvent.click(screen.getByTitle("Make this the Workspace's default Task"));
  await waitFor(() => expect(calls.find((c) => c.name === "set_default_category")?.args).toEqual({ workspaceId: "w1", categoryId: "gw" }));
  fireEvent.change(screen.getByPlaceholderText("New category name"), { target: { value: " Calls " } });
  fireEvent.click(screen.getByText("Add"));
  await waitFor(() => expect(menu.textContent).toContain("Calls"));
  expect(calls.find((c) => c.name === "create_category")?.args).toEqual({ workspaceId: "w1", name: "Calls", chargeable: true, global: false });
  fireEvent.click(screen.getByRole("menuitemradio", { name: /Meeting/ }));
  await waitFor(() => expect(calls.some((c) => c.name === "timer_switch_category" && c.args.categoryId === "mt")).toBe(true));
});
