// A tiny tokenizer and sentence encoder generated for the app tests (never committed), laid out
// in a resource directory as a user would put a real model there.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../../..');

/** The sample the tokenizer is trained on: its lines make texts the tiny model knows. */
export const SAMPLE = join(root, 'native/tests/fixtures/align/sample.txt');

/**
 * Makes a folder holding resources/align/{tokenizer.json, onnx/model_quantized.onnx}; returns the
 * folder. `model` names the generated encoder: "model.onnx" (the service's reference encoder) or
 * "bag.onnx" (token vectors averaged, so texts that share words are near each other).
 */
export function makeAlignResources(model = 'model.onnx') {
  const dir = mkdtempSync(join(tmpdir(), 'kq-embed-'));
  const generated = join(dir, 'generated');
  execFileSync('/usr/bin/python3', [join(root, 'native/tests/align/make_fixtures.py'), SAMPLE, generated]);
  mkdirSync(join(dir, 'resources/align/onnx'), { recursive: true });
  cpSync(join(generated, 'tokenizer.json'), join(dir, 'resources/align/tokenizer.json'));
  cpSync(join(generated, model), join(dir, 'resources/align/onnx/model_quantized.onnx'));
  return dir;
}
