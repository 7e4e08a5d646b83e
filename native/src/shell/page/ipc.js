// The page's IPC global, injected at document start into the app's top frame. The native side
// replaces the quoted placeholders with JSON values before injecting it.
(() => {
  'use strict';
  if (window.__KQ_IPC__) return;
  const KEY = "__KQ_KEY__";
  const OS = "__KQ_OS__";
  const ENDPOINT = 'kq://app/__ipc/';
  const PIECE_ENDPOINT = 'kq://app/__ipc_piece/';
  const PIECES_IN_FLIGHT = 8;
  const CHANNEL_PREFIX = '__CHANNEL__:';
  const nativeFetch = window.fetch.bind(window);

  // Values sent as JSON: a Map becomes an object, bytes become arrays of numbers, a Channel its ref.
  function replacer(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value) && !(value instanceof DataView)) return Array.from(value);
    return value;
  }

  // A large binary reply comes as its length and an id; its pieces are fetched a few at a time
  // straight into one buffer.
  async function readPieces(id, size, pieceSize) {
    const whole = new Uint8Array(size);
    const count = Math.ceil(size / pieceSize);
    let next = 0;
    let failure = null;
    const fetchPieces = async () => {
      while (next < count && failure === null) {
        const index = next++;
        try {
          const response = await nativeFetch(PIECE_ENDPOINT + id + '/' + index, {
            method: 'POST',
            headers: { 'X-KQ-Key': KEY },
          });
          const expected = Math.min(pieceSize, size - index * pieceSize);
          const piece = await response.arrayBuffer();
          if (!response.ok) throw new Error(`HTTP ${response.status}`);
          if (piece.byteLength !== expected) throw new Error(piece.byteLength < expected ? '回复比说好的短' : '回复比说好的长');
          whole.set(new Uint8Array(piece), index * pieceSize);
          // Detaching frees the piece now; left to the collector, pieces would pile up to the
          // size of the whole reply first.
          if (typeof piece.transfer === 'function') piece.transfer(0);
        } catch (error) {
          failure ??= '读取回复失败：' + (error instanceof Error ? error.message : String(error));
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(PIECES_IN_FLIGHT, count) }, fetchPieces));
    if (failure !== null) throw failure;
    return whole.buffer;
  }

  async function readReply(response) {
    const type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
    if (type === 'application/json') return JSON.parse(await response.text());
    if (type === 'text/plain') return response.text();
    const id = response.headers.get('X-KQ-Reply-Id');
    if (id !== null) {
      await response.arrayBuffer();
      return readPieces(id, Number(response.headers.get('X-KQ-Reply-Size')),
        Number(response.headers.get('X-KQ-Reply-Piece')));
    }
    return response.arrayBuffer();
  }

  async function invoke(name, args = {}) {
    let body;
    let contentType;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args)) {
      body = Array.isArray(args) ? new Uint8Array(args) : args;
      contentType = 'application/octet-stream';
    } else {
      body = JSON.stringify(args ?? {}, replacer);
      contentType = 'application/json';
    }
    const response = await nativeFetch(ENDPOINT + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': contentType, 'X-KQ-Key': KEY },
      body,
    });
    const value = await readReply(response);
    if (response.ok) return value;
    throw value;
  }

  // Ordered channels: messages carry running indexes; early ones wait for the smaller indexes.
  const channels = new Map();
  let nextChannelId = 1;

  class Channel {
    constructor(onmessage) {
      const id = nextChannelId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      Object.defineProperty(this, 'ref', { value: CHANNEL_PREFIX + id, enumerable: true });
      channels.set(id, { channel: this, next: 0, held: new Map(), end: null });
    }
    toJSON() {
      return this.ref;
    }
  }

  function deliverToChannel(id, index, kind, data) {
    const state = channels.get(id);
    if (!state) return;
    if (kind === 'end') state.end = index;
    else if (index >= state.next) state.held.set(index, data);
    while (state.held.has(state.next)) {
      const message = state.held.get(state.next);
      state.held.delete(state.next);
      state.next += 1;
      try {
        state.channel.onmessage(message);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
    if (state.end !== null && state.next >= state.end) channels.delete(id);
  }

  // Native events: each listen registers a handler id with the native side.
  const handlers = new Map();
  let nextHandlerId = 1;

  async function listen(event, handler) {
    const id = nextHandlerId++;
    handlers.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      if (!handlers.delete(id)) return;
      await invoke('plugin:event|unlisten', { event, id });
    };
  }

  function deliverEvent(id, event, payload) {
    const entry = handlers.get(id);
    if (!entry || entry.event !== event) return;
    try {
      entry.handler({ event, id, payload });
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }

  // The native side calls this with values passed as arguments (JSON text in `data`).
  function deliver(kind, id, index, event, data) {
    const value = data === '' ? undefined : JSON.parse(data);
    if (kind === 'event') deliverEvent(id, event, value);
    else deliverToChannel(id, index, kind, value);
  }

  Object.defineProperty(window, '__KQ_IPC_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__KQ_IPC__', {
    value: Object.freeze({ os: OS, invoke, Channel, listen }),
    enumerable: true,
  });
})();
