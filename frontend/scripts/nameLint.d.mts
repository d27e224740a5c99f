export interface RawText { file: string; line: number; text: string }
export const GIVEN_FIELDS: Set<string>;
export function rawRecordTexts(program: unknown, srcDir: string): RawText[];
export function frontEndProgram(frontEndDir: string): unknown;
export function programOf(files: Record<string, string>): unknown;
