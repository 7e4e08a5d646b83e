// Generates the test detector models (see detector-models.py) into a new temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), 'detector-models.py');

/**
 * { dir, quadrants, fixed, broken, bench, remove() }: paths of the models. `fixed` holds the given
 * detections ([label, score, x1, y1, x2, y2] in fractions of the page), or a default set; the
 * timing model `bench` is made only with { bench: true }.
 */
export function makeDetectorModels(fixed, { bench = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kq-detector-'));
  // Debian's interpreter: the one first on PATH may not see Debian's onnx module.
  execFileSync('/usr/bin/python3', [script, dir, ...(bench ? ['--bench'] : [])], {
    env: { ...process.env, KQ_FIXED_DETECTIONS: fixed ? JSON.stringify(fixed) : '' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return {
    dir,
    quadrants: join(dir, 'quadrants.onnx'),
    fixed: join(dir, 'fixed.onnx'),
    broken: join(dir, 'broken.onnx'),
    bench: join(dir, 'bench.onnx'),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
