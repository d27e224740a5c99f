export interface SourceFile { path: string; text: string }
export interface LayerProblem { file: string; line: number; spec: string; why: string }
export const FLOORS: string[];
export function importsOf(text: string): { spec: string; line: number }[];
export function checkLayers(files: SourceFile[]): LayerProblem[];
export function cyclesOf(files: SourceFile[]): string[][];
export function readSources(srcDir: string): SourceFile[];
