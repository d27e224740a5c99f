import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ProblemReportDialog } from "./ProblemReportDialog";

afterEach(cleanup);

describe("the problem report dialog", () => {
  it("starts from the page it is about, says when the report did not arrive, and sends again", async () => {
    let refuse = true;
    const sent: string[] = [];
    const send = (text: string) => {
      sent.push(text);
      return refuse ? Promise.reject("Error: Not signed in.") : Promise.resolve("abcd1234");
    };
    render(<ProblemReportDialog open onOpenChange={() => {}} send={send} extras={["https://slow.example/a - stalled 7 s"]} about="slow.example" />);
    expect(screen.getByText("https://slow.example/a - stalled 7 s")).toBeTruthy();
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
    expect(sent).toEqual(["Blank page", "Blank page"]);
  });
});
