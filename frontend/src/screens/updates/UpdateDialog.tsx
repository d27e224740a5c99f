import * as RD from "@radix-ui/react-dialog";
import { useCallback, useEffect, useRef, useState } from "react";
import type { Backend } from "../../bridge/commands";
import { listen } from "../../bridge/index";
import { Button } from "../../ui/Button";
import { useHideHints } from "../../ui/hints";
import {
  CHECK_FOUND_EVENT,
  installButtonLabel,
  installErrorText,
  LATER_EVENT,
  noteLines,
  progressPercent,
  readUpdateInfo,
  REQUIRED_ERROR_SUFFIX,
  REQUIRED_TEXT,
  type UpdateInfo,
} from "../../model/updates/updates";
import { plainName } from "../../ui/Name";

// The "Update ready" offer and the blocking "Update required" dialog. Mounted only by the
// signed-in shell, so nothing of it shows before sign-in or the start-up migration.
export function UpdateDialog({ be }: { be: Backend }) {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [required, setRequired] = useState(false);
  const [busy, setBusy] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const openOnFocus = useRef(false);
  const live = useRef(true);

  const announce = useCallback((info: UpdateInfo, force: boolean) => {
    setUpdate(info);
    if (force || document.hasFocus()) {
      openOnFocus.current = false;
      setOpen(true);
    } else {
      openOnFocus.current = true;
    }
  }, []);

  useEffect(() => {
    live.current = true;
    if (be.has("updater_status"))
      be.invoke<unknown>("updater_status").then(
        (v) => {
          const info = readUpdateInfo(v);
          if (live.current && info) announce(info, false);
        },
        () => {},
      );
    const stops: Array<() => void> = [];
    try {
      stops.push(
        listen<unknown>("update-available", (p) => {
          const info = readUpdateInfo(p);
          if (info) announce(info, false);
        }),
      );
      stops.push(listen<unknown>("upgrade-required", () => setRequired(true)));
      stops.push(listen<unknown>("update-progress", (p) => setPercent(progressPercent(p))));
    } catch {
      // no bridge to listen on
    }
    const found = (e: Event) => {
      const info = readUpdateInfo((e as CustomEvent<unknown>).detail);
      if (info) announce(info, true);
    };
    const focused = () => {
      if (!openOnFocus.current) return;
      openOnFocus.current = false;
      setOpen(true);
    };
    window.addEventListener(CHECK_FOUND_EVENT, found);
    window.addEventListener("focus", focused);
    return () => {
      live.current = false;
      stops.forEach((s) => s());
      window.removeEventListener(CHECK_FOUND_EVENT, found);
      window.removeEventListener("focus", focused);
    };
  }, [be, announce]);

  const install = () => {
    setBusy(true);
    setError(null);
    be.invoke("apply_update").then(
      () => {},
      (e) => {
        if (!live.current) return;
        setError(installErrorText(e));
        setBusy(false);
        setPercent(null);
      },
    );
  };
  const later = () => {
    setOpen(false);
    window.dispatchEvent(new Event(LATER_EVENT));
  };

  const shown = required || (open && update !== null);
  useHideHints(shown);
  if (!shown) return null;

  const installButton = (
    <Button variant="primary" disabled={busy} onClick={install} data-testid="update-install">
      {installButtonLabel(busy, percent)}
    </Button>
  );

  return (
    <RD.Root open>
      <RD.Portal>
        <RD.Overlay className="overlay update-overlay" />
        <RD.Content
          className="dialog dialog-sm update-dialog"
          data-testid={required ? "update-required" : "update-ready"}
          aria-describedby={undefined}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          onEscapeKeyDown={(e) => {
            // The required dialog can't be put away; Escape on the offer is "Later".
            e.preventDefault();
            if (!required && !busy) later();
          }}
        >
          <div className="update-head">
            <img src="/assets/logo.svg" alt="" width={44} height={44} draggable={false} />
            <RD.Title className="dialog-title">{required ? "Update required" : "Update ready"}</RD.Title>
          </div>
          <div className="dialog-body">
            {required ? (
              <p>{REQUIRED_TEXT}</p>
            ) : (
              <>
                <p>{`Zorvane ${plainName(update!.version)} is ready to install.`}</p>
                <UpdateNotes notes={update!.notes} />
              </>
            )}
            {error !== null && (
              <p className="update-error" role="alert" data-testid="update-error">
                {required ? error + REQUIRED_ERROR_SUFFIX : error}
              </p>
            )}
          </div>
          <footer className="dialog-footer">
            {!required && (
              <Button disabled={busy} onClick={later}>
                Later
              </Button>
            )}
            {installButton}
          </footer>
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}

function UpdateNotes({ notes }: { notes: string }) {
  const lines = noteLines(notes);
  if (lines.length === 0) return null;
  return (
    <div className="update-notes" data-testid="update-notes">
      {lines.map((l, i) =>
        l.kind === "bullet" ? (
          <div key={i} className="update-note-bullet">
            {"• " + plainName(l.text)}
          </div>
        ) : (
          <div key={i} className={l.first ? "update-note-heading update-note-first" : "update-note-heading"}>
            {plainName(l.text)}
          </div>
        ),
      )}
    </div>
  );
}
