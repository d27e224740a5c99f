// A form typed into as a person does (one key at a time), saved, and read back: reopened on
// the same computer, again after a restart, and, for a record that syncs, on the account's
// other computer after a round. A form is one entry of `fields` and four steps.
import assert from "node:assert/strict";
import { join } from "node:path";
import { patience, screenshotDir } from "./harness.mjs";

// A field of a form: found by its label inside the form (`label`, or a locator of its own
// through `find(form)`), typed (`type`, the default: a text box or text area, typed key by
// key over what it held), picked (`select`: the option's label), ticked (`check`: true or
// false), `pick` (one of a group of buttons that say which is chosen with aria-checked or
// aria-pressed: `find(form)` gives the one meant) or `tags` (each value typed and Enter pressed; read back from its chip, `chip(form,
// tag)`, by default the chip's remove button). `shows` is what the field reads back when that
// differs from what was typed; `stays` (a reason) marks a value kept on its own computer
// only, left out of the check on the account's other one. A field that is set one way and shown another (a choice of
// buttons on a new record, a menu on an edit) brings its own `fill(form)` and `read(form)`.
// A typed field's `settled(form)` is what to wait for between its click and its first key.
// A label's name takes in what its control shows (a text area's text, a list's choice), so
// a field is found by the name's start.
const startsWith = (label) => new RegExp(`^\\s*${label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`);
const fieldOf = (form, f) => (f.find ? f.find(form) : form.getByLabel(startsWith(f.label)));

// A chosen tag shows as a chip with its own remove button.
const chipOf = (form, t) => form.getByRole("button", { name: `Remove tag ${t}`, exact: true });

// `settled`: what the page does by itself once the box is clicked (a save the last field's
// leaving started) is waited for before the first key, as a person sees it before typing.
export async function typeInto(box, text, settled) {
  await box.click();
  await settled?.();
  // Keys go where the focus is, as a person's do: a box the page took the focus from, or
  // drew again, gets none of them.
  const keys = box.page().keyboard;
  await keys.press("ControlOrMeta+a");
  await keys.press("Delete");
  await keys.type(text, { delay: 15 });
}

export async function fillForm(form, fields) {
  for (const f of fields) {
    if (f.fill) {
      await f.fill(form);
      continue;
    }
    const box = fieldOf(form, f);
    switch (f.kind ?? "type") {
      case "type":
        await typeInto(box, f.value, f.settled && (() => f.settled(form)));
        break;
      case "select":
        await box.selectOption({ label: f.value });
        break;
      case "check":
        await box.setChecked(f.value);
        break;
      case "pick":
        await box.click();
        break;
      case "tags":
        for (const t of f.value) {
          await box.pressSequentially(t, { delay: 15 });
          await box.press("Enter");
        }
        break;
      default:
        throw new Error(`unknown field kind ${f.kind}`);
    }
  }
}

// What every field shows, label by label.
export async function readForm(form, fields) {
  const seen = {};
  for (const f of fields) {
    if (f.read) {
      seen[f.label] = await f.read(form);
      continue;
    }
    const box = fieldOf(form, f);
    switch (f.kind ?? "type") {
      case "type":
        seen[f.label] = await box.inputValue();
        break;
      case "select":
        seen[f.label] = await box.evaluate((s) => s.selectedOptions[0]?.label ?? "");
        break;
      case "check":
        seen[f.label] = await box.isChecked();
        break;
      case "pick":
        seen[f.label] = ((await box.getAttribute("aria-checked")) ?? (await box.getAttribute("aria-pressed"))) === "true";
        break;
      case "tags":
        seen[f.label] = await Promise.all(
          f.value.map(async (t) => ((await (f.chip ?? chipOf)(form, t).count()) > 0 ? t : `(missing ${t})`)),
        );
        break;
    }
  }
  return seen;
}

export const expected = (fields) => Object.fromEntries(fields.map((f) => [f.label, f.shows ?? f.value]));

// `form` gives: open(c) → the empty form's locator on computer c; save(form, c); reopen(c) →
// the saved record's form (waiting as long as the record takes to arrive); close(form, c).
// `world` is a startComputers world with one computer; a second is started for synced forms.
export async function roundTrip(world, form) {
  const { fields } = form;
  const [first] = world.computers;
  // A step that fails leaves a picture of the page it failed on.
  const step = async (c, when, body) => {
    try {
      await body();
    } catch (e) {
      await c.page.screenshot({ path: join(screenshotDir, `form-${form.name}-failed.png`) }).catch(() => {});
      throw new Error(`${form.name}, ${when}: ${e.message}`);
    }
  };
  const check = (c, when, shown = fields) =>
    step(c, when, async () => {
      const f = await form.reopen(c);
      await f.waitFor({ timeout: patience });
      assert.deepEqual(await readForm(f, shown), expected(shown));
      await form.close(f, c);
    });

  await step(first, "typed and saved", async () => {
    const blank = await form.open(first);
    await blank.waitFor({ timeout: patience });
    await fillForm(blank, fields);
    await form.save(blank, first);
  });
  await check(first, "reopened after the save");
  await world.restart(first);
  await check(first, "reopened after a restart");
  if (form.synced) {
    const second = world.computers[1] ?? (await world.computer(first.email));
    await check(second, "on the account's other computer", fields.filter((f) => !f.stays));
  }
}
