import { describe, expect, it } from "vitest";
import { feedbackArgs, feedbackReference } from "./feedback";
import { consentToggles } from "./consents";

describe("feedback", () => {
  it("takes the first 8 characters of a local identifier as the reference", () => {
    expect(feedbackReference(() => "0123abcd-ef45-4678-9abc-def012345678")).toBe("0123abcd");
    expect(feedbackReference()).toMatch(/^[0-9a-f]{8}$/);
  });

  it("sends the kind, the trimmed text, the build tag and the reference", () => {
    expect(feedbackArgs("feature", "  Sub-workspaces please \n", "0123abcd")).toEqual({
      kind: "feature",
      message: "Sub-workspaces please",
      build: "release-1008-1337",
      reference: "0123abcd",
    });
  });
});

describe("e-mail preference toggles", () => {
  it.each<[unknown, { onboarding: boolean; marketing: boolean }]>([
    [{ consents: { onboarding: { granted: true }, marketing: { granted: true } } }, { onboarding: true, marketing: true }],
    [{ consents: { onboarding: { granted: true } } }, { onboarding: true, marketing: false }],
    [{ consents: { onboarding: {}, marketing: { granted: "yes" } } }, { onboarding: false, marketing: false }],
    [null, { onboarding: false, marketing: false }],
  ])("%j", (reply, want) => {
    expect(consentToggles(reply)).toEqual(want);
  });
});
