// The feedback dialog's reference and what it sends.
import { BUILD_TAG, feedbackReference } from "../../model/session/problemReport";

export { BUILD_TAG, feedbackReference };

export type FeedbackKind = "feature" | "feedback";

export const FEEDBACK_KINDS: Record<FeedbackKind, { option: string; label: string; placeholder: string }> = {
  feature: { option: "Feature request", label: "Your idea", placeholder: "I'd like to create Sub-Workspaces" },
  feedback: { option: "General feedback", label: "Your feedback", placeholder: "I'd like to make the buttons a bit bigger" },
};

export function feedbackArgs(kind: FeedbackKind, text: string, reference: string) {
  return { kind, message: text.trim(), build: BUILD_TAG, reference };
}
