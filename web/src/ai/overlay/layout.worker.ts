// The overlay worker: decodes a page image, reads its pixels on an OffscreenCanvas and lays out
// the page's translations, so that the page's own thread never waits on the pixel work.
import { analysePixels, analysisSize, entryLayout } from './analysis';
import { DECODE_FAILED, encodePatches, type LayoutReply, type LayoutRequest } from './layoutWork';

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = async ({ data }: MessageEvent<LayoutRequest>) => {
  const started = performance.now();
  let mark = started;
  const phases: Record<string, number> = {};
  const phase = (name: string) => {
    const now = performance.now();
    phases[name] = now - mark;
    mark = now;
  };
  const reply = (message: LayoutReply) => scope.postMessage(message);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(data.image);
  } catch {
    return reply({ id: data.id, error: DECODE_FAILED });
  }
  phase('decode');
  try {
    const { W, H } = analysisSize(bitmap.width, bitmap.height);
    const context = new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true });
    if (!context) return reply({ id: data.id, error: 'no 2d context', unsupported: true });
    context.fillStyle = '#fff';
    context.fillRect(0, 0, W, H);
    context.drawImage(bitmap, 0, 0, W, H);
    const analysis = analysePixels(context.getImageData(0, 0, W, H).data, W, H);
    phase('pixels');
    const drafts = data.entries.map((entry) => entryLayout(analysis, entry));
    phase('layout');
    const layouts = await encodePatches(drafts);
    phase('encode');
    reply({ id: data.id, layouts, natural: { width: bitmap.width, height: bitmap.height }, ms: performance.now() - started, phases });
  } catch (error) {
    reply({ id: data.id, error: String(error), unsupported: true });
  } finally {
    bitmap.close();
  }
};
