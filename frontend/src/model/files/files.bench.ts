// The Files screen's sorting and filtering of 10,000 entries; target: under 20 ms each.
// Run: npx vitest bench src/screens/files
import { bench, describe } from "vitest";
import { shownFiles, shownFolders, type FileEntry, type FolderEntry } from "./files";

const exts = ["pdf", "docx", "png", "txt", "zip", "csv", "mp4", "md", "parquet", ""];
const files: FileEntry[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `f${i}`,
  name: `Report ${(i * 7919) % 10_000}.${exts[i % exts.length]}`,
  size: (i * 104729) % 5_000_000,
  updatedAt: new Date(1_700_000_000_000 + ((i * 15485863) % 100_000_000)).toISOString(),
}));
const folders: FolderEntry[] = files.map((f) => ({ id: `d${f.id}`, name: f.name, updatedAt: f.updatedAt }));

describe("10,000 entries", () => {
  bench("files by name", () => void shownFiles(files, "", { key: "name", asc: true }));
  bench("files by type, filtered", () => void shownFiles(files, "report 1", { key: "type", asc: false }));
  bench("files by size", () => void shownFiles(files, "", { key: "size", asc: true }));
  bench("folders by modified", () => void shownFolders(folders, "", { key: "modified", asc: true }));
});
