// One change to the PDF renderer's worker (pdfjs-dist, pinned in package-lock.json), made as it is
// bundled. Reading a page's text, the worker works out the text's transform twice for every glyph,
// each time as three new six-number arrays; in the app's script engine that is about a third of
// the worker's time on a text PDF (the engine's sampling profiler), mostly collecting the arrays.
// The same arithmetic in the same order on plain numbers gives the same numbers with one array.
// A renderer whose code differs fails the build, so an upgrade cannot drop the change unseen.
import type { Plugin } from 'vite';

/** The renderer's own function, as it stands in its worker build. */
export const RENDERER_TEXT_TRANSFORM = `    function getCurrentTextTransform() {
      const font = textState.font;
      const tsm = [textState.fontSize * textState.textHScale, 0, 0, textState.fontSize, 0, textState.textRise];
      if (font.isType3Font && (textState.fontSize <= 1 || font.isCharBBox) && !isArrayEqual(textState.fontMatrix, FONT_IDENTITY_MATRIX)) {
        const glyphHeight = font.bbox[3] - font.bbox[1];
        if (glyphHeight > 0) {
          tsm[3] *= glyphHeight * textState.fontMatrix[3];
        }
      }
      return Util.transform(textState.ctm, Util.transform(textState.textMatrix, tsm));
    }
`;

/**
 * Its replacement: Util.transform(m1, m2) written out twice, the text matrix times the font's
 * scaling (s) and the current matrix times that (t), every product kept (x * 0 is not always 0).
 */
export const PATCHED_TEXT_TRANSFORM = `    function getCurrentTextTransform() {
      const font = textState.font;
      const s0 = textState.fontSize * textState.textHScale, s1 = 0, s2 = 0, s4 = 0, s5 = textState.textRise;
      let s3 = textState.fontSize;
      if (font.isType3Font && (textState.fontSize <= 1 || font.isCharBBox) && !isArrayEqual(textState.fontMatrix, FONT_IDENTITY_MATRIX)) {
        const glyphHeight = font.bbox[3] - font.bbox[1];
        if (glyphHeight > 0) {
          s3 *= glyphHeight * textState.fontMatrix[3];
        }
      }
      const m = textState.textMatrix, c = textState.ctm;
      const t0 = m[0] * s0 + m[2] * s1, t1 = m[1] * s0 + m[3] * s1;
      const t2 = m[0] * s2 + m[2] * s3, t3 = m[1] * s2 + m[3] * s3;
      const t4 = m[0] * s4 + m[2] * s5 + m[4], t5 = m[1] * s4 + m[3] * s5 + m[5];
      return [c[0] * t0 + c[2] * t1, c[1] * t0 + c[3] * t1, c[0] * t2 + c[2] * t3, c[1] * t2 + c[3] * t3, c[0] * t4 + c[2] * t5 + c[4], c[1] * t4 + c[3] * t5 + c[5]];
    }
`;

// The worker's own source: bundled as a worker (no query) or served by the development server
// (worker_file); not the page's import of its address (?worker&url).
const WORKER = /[\\/]pdfjs-dist[\\/]build[\\/]pdf\.worker\.mjs(\?worker_file\b.*)?$/;

/** The worker's source with the change; throws when the renderer's function is not there once. */
export function patchPdfWorker(code: string): string {
  const at = code.indexOf(RENDERER_TEXT_TRANSFORM);
  if (at < 0 || code.indexOf(RENDERER_TEXT_TRANSFORM, at + 1) >= 0) {
    throw new Error('pdfjs-dist: getCurrentTextTransform differs from the patched one; review pdfWorkerPatch.ts');
  }
  return code.slice(0, at) + PATCHED_TEXT_TRANSFORM + code.slice(at + RENDERER_TEXT_TRANSFORM.length);
}

export function pdfWorkerPatch(): Plugin {
  return {
    name: 'pdf-worker-patch',
    transform(code, id) {
      return WORKER.test(id) ? { code: patchPdfWorker(code), map: null } : undefined;
    },
  };
}
