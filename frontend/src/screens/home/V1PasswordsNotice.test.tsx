import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { answerNavigation } from "../../ui/navigate";
import { installTestBridge } from "../../bridge/testing";
import { takeLegacyImportRequest } from "../../model/vault/credentials";
import { V1PasswordsNotice } from "./V1PasswordsNotice";

afterEach(cleanup);

function bridgeWith(pref: string | null) {
  const set: [string, string][] = [];
  const asked: string[] = [];
  const bridge = installTestBridge((name, args) => {
    asked.push(name);
    if (name === "account_pref_get") return pref;
    if (name === "account_pref_set") set.push([String(args.key), String(args.value)]);
    return null;
  });
  return { bridge, set, asked };
}

describe("the home screen's offer of the first version's passwords", () => {
  it("shows while they wait, leads to the import, and hides for good", async () => {
    const { set } = bridgeWith("1");
    const went = vi.fn();
    answerNavigation(went);
    render(<V1PasswordsNotice />);
    await screen.findByText("Your Zorvane 1 passwords are ready to bring across");
    fireEvent.click(screen.getByRole("button", { name: "Bring them across" }));
    expect(went).toHaveBeenCalledWith("passwords");
    expect(takeLegacyImportRequest()).toBe(true);
    expect(takeLegacyImportRequest()).toBe(false);
    fireEvent.click(screen.getByTitle("Hide this - you can still import from the password manager"));
    expect(screen.queryByTestId("v1-passwords-notice")).toBeNull();
    expect(set).toEqual([["v1_pw_pending", "0"]]);
  });

  it("opens the import at once for the value \"open\" and keeps the offer", async () => {
    const { set } = bridgeWith("open");
    const went = vi.fn();
    answerNavigation(went);
    render(<V1PasswordsNotice />);
    await waitFor(() => expect(went).toHaveBeenCalledWith("passwords"));
    expect(set).toEqual([["v1_pw_pending", "1"]]);
    expect(takeLegacyImportRequest()).toBe(true);
  });

  it("stays away when nothing waits", async () => {
    const { asked } = bridgeWith("0");
    render(<V1PasswordsNotice />);
    await waitFor(() => expect(asked).toContain("account_pref_get"));
    await act(async () => {});
    expect(screen.queryByTestId("v1-passwords-notice")).toBeNull();
  });
});
