export interface DetectorModels {
  dir: string;
  quadrants: string;
  fixed: string;
  broken: string;
  bench: string;
  remove(): void;
}
export function makeDetectorModels(fixed?: number[][] | null, options?: { bench?: boolean }): DetectorModels;
