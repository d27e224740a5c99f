import { useRef, type ReactNode } from "react";

export interface FilePickLinkProps {
  accept: string;
  onPick(file: File): void;
  children: ReactNode;
}

// A link-styled button that opens the file chooser.
export function FilePickLink({ accept, onPick, children }: FilePickLinkProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="link-btn" onClick={() => input.current?.click()}>
        {children}
      </button>
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) onPick(f);
        }}
      />
    </>
  );
}
