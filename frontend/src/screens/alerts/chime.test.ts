import { afterEach, describe, expect, it, vi } from "vitest";
import { audioContext, forgetAudioContext, playChime, tonesOf, unlockAudioOnFirstPress } from "./chime";
import { installRecordingAudio, removeAudio } from "./testAudio";

afterEach(() => {
  forgetAudioContext();
  removeAudio();
});

const near = (a: number, b: number) => Math.abs(a - b) < 1e-9;

describe("chimes", () => {
  it.each([
    ["alert", [880, 1174]],
    ["focus", [660, 880]],
    ["break", [880, 660]],
    ["complete", [660, 880, 1174]],
    ["whistle", [880, 1174]],
    ["toString", [880, 1174]],
    [42, [880, 1174]],
  ])("%s plays its tones one after another", (name, tones) => {
    const audio = installRecordingAudio({ currentTime: 10 });
    playChime(name);
    expect(audio.scheduled.map((s) => s.frequency)).toEqual(tones);
    audio.scheduled.forEach((s, i) => {
      const start = 10 + i * 0.17;
      expect(s.type).toBe("sine");
      expect(near(s.start, start)).toBe(true);
      expect(near(s.stop, start + 0.95)).toBe(true);
      expect(s.gain.map(([k, v]) => [k, v])).toEqual([
        ["set", 0.0001],
        ["ramp", 0.075],
        ["ramp", 0.0001],
      ]);
      expect(near(s.gain[1][2], start + 0.07)).toBe(true);
      expect(near(s.gain[2][2], start + 0.9)).toBe(true);
    });
    expect(tonesOf(name)).toEqual(tones);
  });

  it("keeps one context for the window and resumes it when suspended", () => {
    const audio = installRecordingAudio({ state: "suspended" });
    playChime("alert");
    playChime("focus");
    expect(audio.made).toHaveLength(1);
    expect(audio.made[0].resumes).toBe(1);
  });

  it("is silent without audio, and the engine's prefixed context serves too", () => {
    removeAudio();
    expect(audioContext()).toBeNull();
    expect(() => playChime("alert")).not.toThrow();
    const audio = installRecordingAudio();
    const ctor = (window as unknown as { AudioContext: unknown }).AudioContext;
    removeAudio();
    (window as unknown as { webkitAudioContext: unknown }).webkitAudioContext = ctor;
    playChime("break");
    expect(audio.scheduled.map((s) => s.frequency)).toEqual([880, 660]);
  });

  it("readies the audio on the first key or pointer press only", () => {
    const audio = installRecordingAudio({ state: "suspended" });
    const stop = unlockAudioOnFirstPress();
    expect(audio.made).toHaveLength(0);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(audio.made).toHaveLength(1);
    expect(audio.made[0].resumes).toBe(1);
    expect(audio.scheduled).toHaveLength(0);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "b" }));
    window.dispatchEvent(new Event("pointerdown"));
    audio.made[0].state = "suspended";
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "c" }));
    // once each: one key press and one pointer press readied it
    expect(audio.made[0].resumes).toBe(1);
    stop();
  });

  it("lets the audio sleep once readied and between chimes, and wakes it for each chime", async () => {
    const audio = installRecordingAudio({ state: "suspended" });
    const stop = unlockAudioOnFirstPress();
    window.dispatchEvent(new Event("pointerdown"));
    const ctx = audio.made[0];
    await vi.waitFor(() => expect(ctx.state).toBe("suspended"));
    expect([ctx.resumes, ctx.suspends]).toEqual([1, 1]);
    // Two chimes at once: the first one's end leaves the second sounding.
    playChime("alert");
    playChime("complete");
    expect(ctx.state).toBe("running");
    expect(ctx.resumes).toBe(2);
    audio.end();
    await vi.waitFor(() => expect(ctx.state).toBe("suspended"));
    expect(ctx.suspends).toBe(2);
    playChime("focus");
    expect(ctx.state).toBe("running");
    audio.end();
    await vi.waitFor(() => expect(ctx.suspends).toBe(3));
    stop();
  });

  it("wakes the audio for a chime that comes while it is falling asleep", async () => {
    const audio = installRecordingAudio({ state: "running" });
    const stop = unlockAudioOnFirstPress();
    window.dispatchEvent(new Event("pointerdown"));
    const ctx = audio.made[0];
    // The engine has not yet reached "suspended" when the chime comes.
    ctx.suspend = () => {
      ctx.suspends += 1;
      return Promise.resolve();
    };
    await vi.waitFor(() => expect(ctx.suspends).toBe(1));
    playChime("alert");
    expect(ctx.resumes).toBe(1);
    stop();
  });
});
