// The in-page detector of speech balloons and text regions: one shared inference session of the
// CPU build of the WebAssembly runtime, loaded on first use from the page's own assets.
import type { InferenceSession } from 'onnxruntime-web/wasm';
import { readDetections, type DetectedRegions } from './regions';

// The runtime is loaded with the first detection, not with the page.
type Runtime = typeof import('onnxruntime-web/wasm');
let runtime: Promise<Runtime> | null = null;
export const loadRuntime = () => (runtime ??= import('onnxruntime-web/wasm'));

export const DETECTOR_URL = '/models/detector-v4-s_int8.onnx';
/** Where the runtime's WebAssembly module and its loader are served from. */
export const RUNTIME_PATH = '/ort/';
const INPUT_SIDE = 640;
const PLANE = INPUT_SIDE * INPUT_SIDE;
const MAX_THREADS = 4;

export interface Detector {
  ort: Runtime;
  session: InferenceSession;
}

/** Threads only where the page is cross-origin isolated (shared memory needs it); else one. */
export function detectorThreads(isolated: boolean, processors: number | undefined): number {
  return isolated ? Math.min(MAX_THREADS, processors || 1) : 1;
}

/** Sets the runtime to the CPU, its threads, and its own files from this page's origin. */
export function configureRuntime(ort: Runtime) {
  ort.env.wasm.numThreads = detectorThreads(globalThis.crossOriginIsolated === true, globalThis.navigator?.hardwareConcurrency);
  ort.env.wasm.wasmPaths = new URL(RUNTIME_PATH, globalThis.location?.href).href;
}

/** The runtime's WebAssembly module, as the CPU build names it. */
const RUNTIME_MODULE = 'ort-wasm-simd-threaded.wasm';
let runtimeBytes: Promise<ArrayBuffer | null> | null = null;

/**
 * The runtime's module read into memory once. Handed to the runtime as bytes, it is compiled
 * lazily; left to stream it in, WebKit compiles the whole 14 MB module first (0.6 s against 40 ms
 * here). A failed read leaves the runtime to fetch the module itself.
 */
function runtimeModule(ort: Runtime): Promise<ArrayBuffer | null> {
  const paths = ort.env.wasm.wasmPaths;
  const base = typeof paths === 'string' ? paths : RUNTIME_PATH;
  runtimeBytes ??= Promise.resolve()
    .then(() => fetch(new URL(RUNTIME_MODULE, new URL(base, globalThis.location?.href))))
    .then((response) => (response.ok ? response.arrayBuffer() : null))
    .catch(() => null);
  return runtimeBytes;
}

/** A detector from a model's bytes. */
export async function createDetector(model: Uint8Array): Promise<Detector> {
  const ort = await loadRuntime();
  if (!ort.env.wasm.wasmBinary) {
    const bytes = await runtimeModule(ort);
    if (bytes) ort.env.wasm.wasmBinary = bytes;
  }
  return { ort, session: await ort.InferenceSession.create(model, { executionProviders: ['wasm'] }) };
}

async function loadDetector(): Promise<Detector> {
  const ort = await loadRuntime();
  configureRuntime(ort);
  void runtimeModule(ort); // read while the model is read
  const response = await fetch(DETECTOR_URL);
  if (!response.ok) throw new Error(`检测模型 ${DETECTOR_URL} 读取失败（${response.status}）`);
  return createDetector(new Uint8Array(await response.arrayBuffer()));
}

let shared: Promise<Detector> | null = null;

/** The page's one detector; callers during the load share it, and a failed load is tried again next time. */
export function sharedDetector(): Promise<Detector> {
  if (!shared) {
    const loading = loadDetector();
    shared = loading;
    loading.catch(() => {
      if (shared === loading) shared = null;
    });
  }
  return shared;
}

/** RGBA pixels of the 640 × 640 input as planar red, green and blue values from 0 to 1. */
export function planarInput(rgba: ArrayLike<number>): Float32Array {
  const input = new Float32Array(3 * PLANE);
  for (let p = 0; p < PLANE; p++) {
    input[p] = rgba[p * 4] / 255;
    input[PLANE + p] = rgba[p * 4 + 1] / 255;
    input[2 * PLANE + p] = rgba[p * 4 + 2] / 255;
  }
  return input;
}

/** Runs the detector on the input and reads its regions (boxes scaled to per mille). */
export async function runDetector({ ort, session }: Detector, input: Float32Array): Promise<DetectedRegions> {
  const feeds = {
    images: new ort.Tensor('float32', input, [1, 3, INPUT_SIDE, INPUT_SIDE]),
    orig_target_sizes: new ort.Tensor('int64', BigInt64Array.from([1000n, 1000n]), [1, 2]),
  };
  const out = await session.run(feeds);
  const { labels, boxes, scores } = out;
  if (!labels || !boxes || !scores) throw new Error('检测模型缺少输出');
  try {
    return readDetections(
      labels.data as BigInt64Array,
      boxes.data as Float32Array,
      scores.data as Float32Array,
    );
  } finally {
    for (const tensor of Object.values(out)) tensor.dispose();
  }
}

/** The regions of the page drawn on `canvas`, which is stretched over the model's square input. */
export async function detectRegions(canvas: HTMLCanvasElement, detector?: Detector): Promise<DetectedRegions> {
  detector ??= await sharedDetector();
  const square = document.createElement('canvas');
  square.width = square.height = INPUT_SIDE;
  const context = square.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('无法创建画布');
  context.fillStyle = '#fff';
  context.fillRect(0, 0, INPUT_SIDE, INPUT_SIDE);
  context.drawImage(canvas, 0, 0, INPUT_SIDE, INPUT_SIDE);
  const pixels = context.getImageData(0, 0, INPUT_SIDE, INPUT_SIDE).data;
  square.width = square.height = 0;
  return runDetector(detector, planarInput(pixels));
}
