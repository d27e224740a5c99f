import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { AlertSettings, alertSettingsOf } from "./AlertSettings";
import { forgetAudioContext } from "./chime";
import { installRecordingAudio, removeAudio } from "./testAudio";

afterEach(() => {
  cleanup();
  forgetAudioContext();
  removeAudio();
});

function Host({ start }: { start: Record<string, unknown> }) {
  const [s, setS] = useState(start);
  return (
    <>
      <AlertSettings settings={s} onChange={(p) => setS((x) => ({ ...x, ...p }))} />
      <output data-testid="copy">{JSON.stringify(s)}</output>
    </>
  );
}

describe("the Alerts settings", () => {
  it("offers the four modes in order and plays only when sound is on", () => {
    const audio = installRecordingAudio();
    render(<Host start={{ notificationsMode: "visual", focusSilence: true }} />);
    const select = screen.getByRole("combobox", { name: "Notifications" }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["off", "Off"],
      ["visual", "Visual only"],
      ["sound", "Sound only"],
      ["both", "Both"],
    ]);
    const play = screen.getByRole("button", { name: "Play it" }) as HTMLButtonElement;
    expect(play.disabled).toBe(true);
    fireEvent.change(select, { target: { value: "sound" } });
    expect(play.disabled).toBe(false);
    fireEvent.click(play);
    expect(audio.scheduled.map((s) => s.frequency)).toEqual([880, 1174]);
    fireEvent.change(select, { target: { value: "off" } });
    expect(play.disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Enable DND During Pomodoro Sessions" }));
    expect(JSON.parse(screen.getByTestId("copy").textContent!)).toEqual({ notificationsMode: "off", focusSilence: false });
  });

  it.each([
    [{}, { mode: "both", focusSilence: true }],
    [{ notificationsMode: "loud", focusSilence: "1" }, { mode: "both", focusSilence: true }],
    [{ notificationsMode: "sound", focusSilence: false }, { mode: "sound", focusSilence: false }],
  ])("reads %j as %j", (settings, want) => {
    expect(alertSettingsOf(settings)).toEqual(want);
  });
});
