// The folder mark of the Files screen, drawn so that it looks the same without an emoji font.
export function FolderIcon({ big = false }: { big?: boolean }) {
  const size = big ? 40 : 16;
  return (
    <svg className="files-folder-icon" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M1.5 3.5a1 1 0 0 1 1-1h3.6l1.5 1.6h5.9a1 1 0 0 1 1 1v7.4a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="currentColor" />
    </svg>
  );
}
