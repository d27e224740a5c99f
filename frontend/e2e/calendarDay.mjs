// Tomorrow's day view of the calendar, opened again until the entry `title` shows there (on
// a computer the entry has yet to reach, a round brings it), then the entry opened in the
// editor; answers the editor.
import { patience, until } from "./harness.mjs";

export async function openTomorrowsEntry(c, title) {
  const block = c.page.getByTestId("day-view").locator(`[data-entry="${title}"]`).first();
  await until(async () => {
    await c.page.goto(`${c.harness.url}/index.html?view=calendar`);
    await c.page.getByRole("group", { name: "View" }).getByRole("button", { name: "day", exact: true }).click({ timeout: patience });
    await c.page.getByRole("button", { name: "Next", exact: true }).click();
    try {
      await block.waitFor({ timeout: 3000 });
      return true;
    } catch {
      return false;
    }
  }, `${title} in tomorrow's day view`);
  await block.click();
  const editor = c.page.getByTestId("entry-editor");
  await editor.waitFor({ timeout: patience });
  return editor;
}
