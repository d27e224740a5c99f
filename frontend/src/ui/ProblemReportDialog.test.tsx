import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LOG_CHOICE_HINT, LOG_CHOICE_TEXT, ProblemReportDialog, type ReportLogs } from "./ProblemReportDialog";

afterEach(cleanup);

const LOGS: ReportLogs = { log: "=== now | full log: ~/zorvane-debug.log ===\n10:00:00.000 NAVDIAG t starting url=https://shop.example/cart", previous: "=== PREVIOUS ===" };
const compose = (text: string, logs: ReportLogs | null) => [text.trim(), ...(logs ? [logs.log, logs.previous ?? ""] : [])].filter(Boolean).join("\n\n");

describe("the problem report dialog", () => {
  it("starts from the page it is about, says when the report did not arrive, and sends again", async () => {
    let refuse = true;
    const sent: string[] = [];
    const send = (message: string) => {
      sent.push(message);
      return refuse ? Promise.reject("Error: Not signed in.") : Promise.resolve("abcd1234");
    };
    render(<ProblemReportDialog open onOpenChange={() => {}} readLogs={async () => LOGS} compose={compose} send={send} extras={["https://slow.example/a - stalled 7 s"]} about="slow.example" />);
    expect(screen.getByText("https://slow.example/a - stalled 7 s")).toBeTruthy();
    const box = screen.getByRole("checkbox", { name: LOG_CHOICE_TEXT });
    fireEvent.click(box);
    expect(screen.getByText("Only your words and the pages below go.")).toBeTruthy();
    fireEvent.click(box);
    const field = screen.getByLabelText("What happened?") as HTMLTextAreaElement;
    expect(field.value).toBe("slow.example doesn't load. ");
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Send report" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "Blank page" } });
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("The report could not be sent: Not signed in.");
    expect(field.value).toBe("Blank page");
    refuse = false;
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Thank you! We're on it.");
    expect(screen.getByText("abcd1234")).toBeTruthy();
    expect(sent).toEqual([compose("Blank page", LOGS), compose("Blank page", LOGS)]);
  });

  it("says what goes with the words, shows the very text that is sent, and leaves the log out when asked", async () => {
    const sent: string[] = [];
    let reads = 0;
    const readLogs = async () => {
      reads++;
      return { ...LOGS, log: `${LOGS.log}\n10:00:01.000 title \u202Emoc.evil` };
    };
    render(<ProblemReportDialog open onOpenChange={() => {}} readLogs={readLogs} compose={compose} send={async (m) => (sent.push(m), "ref12345")} />);
    const box = screen.getByRole("checkbox", { name: LOG_CHOICE_TEXT }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    expect(screen.getByText(LOG_CHOICE_HINT)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "The cart stayed empty" } });
    fireEvent.click(await screen.findByRole("button", { name: /^See what is sent \(\d+ B\)$/ }));
    const preview = screen.getByLabelText("What is sent");
    // The text as it goes, its page titles' direction controls shown as marks.
    expect(preview.textContent).toBe(compose("The cart stayed empty", { ...LOGS, log: `${LOGS.log}\n10:00:01.000 title _moc.evil` }));
    expect(preview.tabIndex).toBe(0);

    fireEvent.click(box);
    expect(screen.getByTestId("problem-preview").textContent).toBe("The cart stayed empty");
    expect(screen.queryByText(LOG_CHOICE_HINT)).toBeNull();
    expect(screen.getByText("Only your words go.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Thank you! We're on it.");
    expect(sent).toEqual(["The cart stayed empty"]);
    expect(reads).toBe(1);
  });

  it("sends the logs it read when it opened, also when sent before they were shown", async () => {
    let release: (l: ReportLogs) => void = () => {};
    const sent: string[] = [];
    render(<ProblemReportDialog open onOpenChange={() => {}} readLogs={() => new Promise((r) => (release = r))} compose={compose} send={async (m) => (sent.push(m), "r")} />);
    fireEvent.click(screen.getByRole("button", { name: "See what is sent" }));
    expect(within(screen.getByTestId("problem-preview")).getByText("Reading the debug log…")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "Froze" } });
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    release(LOGS);
    await waitFor(() => expect(sent).toEqual([compose("Froze", LOGS)]));
  });
});
