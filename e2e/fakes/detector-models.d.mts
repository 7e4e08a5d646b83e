export interface DetectorModels {
  dir: string;
  quadrants: string;
  fixed: string;
  broken: string;
  remove(): void;
}
export function makeDetectorModels(fixed?: number[][]): DetectorModels;
