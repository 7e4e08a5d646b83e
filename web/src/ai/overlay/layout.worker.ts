// The overlay worker: decodes a page image, reads its pixels on an OffscreenCanvas and lays out
// the page's translations, so that the page's own thread never waits on the pixel work.
import { analysePixels, analysisSize, entryLayout, type PatchPixels } from './analysis';
import { blobToDataUrl, DECODE_FAILED, encodePatches, type LayoutReply, type LayoutRequest } from './layoutWork';

const scope = self as unknown as DedicatedWorkerGlobalScope;

async function encodePng(patch: PatchPixels): Promise<string> {
  const canvas = new OffscreenCanvas(patch.width, patch.height);
  canvas.getContext('2d')!.putImageData(new ImageData(patch.pixels as ImageDataArray, patch.width, patch.height), 0, 0);
  return blobToDataUrl(await canvas.convertToBlob({ type: 'image/png' }));
}

scope.onmessage = async ({ data }: MessageEvent<LayoutRequest>) => {
  const started = performance.now();
  const reply = (message: LayoutReply) => scope.postMessage(message);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(data.image);
  } catch {
    return reply({ id: data.id, error: DECODE_FAILED });
  }
  try {
    const { W, H } = analysisSize(bitmap.width, bitmap.height);
    const context = new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true });
    if (!context) return reply({ id: data.id, error: 'no 2d context', unsupported: true });
    context.fillStyle = '#fff';
    context.fillRect(0, 0, W, H);
    context.drawImage(bitmap, 0, 0, W, H);
    const analysis = analysePixels(context.getImageData(0, 0, W, H).data, W, H);
    const layouts = await encodePatches(
      data.entries.map((entry) => entryLayout(analysis, entry)),
      encodePng,
    );
    reply({ id: data.id, layouts, ms: performance.now() - started });
  } catch (error) {
    reply({ id: data.id, error: String(error), unsupported: true });
  } finally {
    bitmap.close();
  }
};
