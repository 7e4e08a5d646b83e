// Loads the PDF renderer on first use, with its worker and data from the page's own assets.
import workerUrl from 'pdfjs-dist/build/pdf.worker.mjs?worker&url';

export type Renderer = typeof import('pdfjs-dist');

let loading: Promise<Renderer> | null = null;

export function loadRenderer(): Promise<Renderer> {
  loading ??= import('pdfjs-dist').then(
    (pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
      return pdfjs;
    },
    (error: unknown) => {
      loading = null; // a failed load (e.g. a lost chunk) may be retried
      throw error;
    },
  );
  return loading;
}

/** The renderer's data folder at the root of the page's origin. */
const DATA_FOLDER = '/pdfjs/';

function dataUrl(folder: string): string {
  return new URL(`${DATA_FOLDER}${folder}/`, document.baseURI).href;
}

/** Options for opening a document: no eval, no scripting or forms, data from our assets. */
export function documentOptions(data: Uint8Array) {
  return {
    data,
    isEvalSupported: false,
    enableXfa: false,
    cMapUrl: dataUrl('cmaps'),
    cMapPacked: true,
    standardFontDataUrl: dataUrl('standard_fonts'),
    wasmUrl: dataUrl('wasm'),
  };
}
