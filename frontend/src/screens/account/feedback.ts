// The feedback dialog's reference and what it sends.
export const BUILD_TAG = "release-1008-1337";

export type FeedbackKind = "feature" | "feedback";

export const FEEDBACK_KINDS: Record<FeedbackKind, { option: string; label: string; placeholder: string }> = {
  feature: { option: "Feature request", label: "Your idea", placeholder: "I'd like to create Sub-Workspaces" },
  feedback: { option: "General feedback", label: "Your feedback", placeholder: "I'd like to make the buttons a bit bigger" },
};

// The reference the user can quote: the start of an identifier made on this computer.
export function feedbackReference(uuid: () => string = () => crypto.randomUUID()): string {
  return uuid().slice(0, 8);
}

export function feedbackArgs(kind: FeedbackKind, text: string, reference: string) {
  return { kind, message: text.trim(), build: BUILD_TAG, reference };
}
