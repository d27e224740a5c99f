import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installTestBridge } from "../../bridge/testing";
import { AlertsHost } from "./AlertsHost";
import { forgetAudioContext } from "./chime";
import { readHeldAlerts } from "./heldAlerts";
import { installRecordingAudio, removeAudio } from "./testAudio";

afterEach(() => {
  cleanup();
  delete window.__ZV__;
  forgetAudioContext();
  removeAudio();
});

const rows = () => screen.queryAllByRole("listitem").map((li) => li.textContent);

describe("the held-alerts sheet", () => {
  it("opens with the list, replaces it on a second event and closes with OK or the backdrop", () => {
    const ev = installTestBridge();
    render(<AlertsHost />);
    ev.emit("focus-held-alerts", []);
    expect(screen.queryByTestId("held-alerts")).toBeNull();
    ev.emit("focus-held-alerts", [
      { workspace: "Work", title: "Task due", body: "Write the report" },
      { workspace: null, title: "Chat", body: "" },
    ]);
    expect(screen.getByRole("heading").textContent).toBe("While you were busy");
    expect(screen.getByText("we kept the following alerts from disturbing you:")).toBeTruthy();
    expect(rows()).toEqual(["WorkTask dueWrite the report", "ZorvaneChat"]);
    // an empty body draws no second line
    expect(screen.getAllByRole("listitem")[1].querySelector(".held-row-body")).toBeNull();
    ev.emit("focus-held-alerts", [{ workspace: "Sales", title: "<img src=x onerror=alert(1)>", body: "b" }]);
    expect(rows()).toEqual(["Sales<img src=x onerror=alert(1)>b"]);
    expect(document.querySelector(".held-list img")).toBeNull();
    // a press on the card keeps it open; on the backdrop closes it
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.queryByTestId("held-alerts")).not.toBeNull();
    fireEvent.mouseDown(screen.getByTestId("held-alerts"));
    expect(screen.queryByTestId("held-alerts")).toBeNull();
    ev.emit("focus-held-alerts", [{ workspace: null, title: "again", body: "" }]);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByTestId("held-alerts")).toBeNull();
  });

  it("plays the chimes the backend names and stops listening when unmounted", () => {
    const ev = installTestBridge();
    const audio = installRecordingAudio();
    const view = render(<AlertsHost />);
    ev.emit("zorvane-chime", "complete");
    expect(audio.scheduled.map((s) => s.frequency)).toEqual([660, 880, 1174]);
    view.unmount();
    expect(ev.count("zorvane-chime")).toBe(0);
    expect(ev.count("focus-held-alerts")).toBe(0);
  });

  it("reads only alerts from the payload", () => {
    expect(readHeldAlerts({})).toEqual([]);
    expect(readHeldAlerts([null, 3, { body: "no title" }, { title: "t", workspace: 5, body: 7 }])).toEqual([{ workspace: null, title: "t", body: "" }]);
  });
});
