// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { pageAssets } from '../../../pageAssets.ts';

function emitted(modelsDir: string): string[] {
  const names: string[] = [];
  const plugin = pageAssets(modelsDir);
  (plugin.generateBundle as unknown as (this: unknown) => void).call({
    emitFile: (file: { fileName: string }) => names.push(file.fileName),
  });
  return names.sort();
}

test('the runtime files always go into the build, a detector model only when it is there', () => {
  const dir = mkdtempSync(join(tmpdir(), 'kq-models-'));
  try {
    expect(emitted(join(dir, 'absent'))).toEqual(['ort/ort-wasm-simd-threaded.mjs', 'ort/ort-wasm-simd-threaded.wasm']);
    writeFileSync(join(dir, 'detector-v4-s_int8.onnx'), 'model');
    writeFileSync(join(dir, 'notes.txt'), 'not a model');
    expect(emitted(dir)).toEqual(['models/detector-v4-s_int8.onnx', 'ort/ort-wasm-simd-threaded.mjs', 'ort/ort-wasm-simd-threaded.wasm']);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
