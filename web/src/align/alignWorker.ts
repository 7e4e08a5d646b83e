// The alignment worker: answers each request with the links of its two sides, off the page's thread.
import { NO_VECTORS, alignSequences, type AlignReply, type AlignRequest } from './sequences';

function answer(request: AlignRequest): AlignReply {
  const { id, a, b, vectors } = request;
  if (!vectors) return { id, error: NO_VECTORS };
  try {
    const links = alignSequences(
      { vectors: vectors[0], lengths: a.map((t) => t.length) },
      { vectors: vectors[1], lengths: b.map((t) => t.length) },
    );
    return { id, links };
  } catch (err) {
    return { id, error: err instanceof Error ? err.message : String(err) };
  }
}

self.onmessage = (event: MessageEvent<AlignRequest>) => {
  self.postMessage(answer(event.data));
};
