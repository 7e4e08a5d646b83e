// The page's IPC global, injected at document start into the app's top frame. The native side
// replaces the quoted placeholders with JSON values before injecting it.
//
// The key must stay out of reach of page scripts. Everything this script uses is captured here,
// before any page script runs, and the objects handed to fetch have no prototype: fetch reads
// optional members of its init and headers (signal, mode, Symbol.iterator, ...) through the
// prototype chain, so an inherited getter would run with the headers that hold the key as `this`.
(() => {
  'use strict';
  if (window.__KQ_IPC__) return;
  const KEY = "__KQ_KEY__";
  const OS = "__KQ_OS__";
  const ENDPOINT = 'kq://app/__ipc/';
  const PIECE_ENDPOINT = 'kq://app/__ipc_piece/';
  const PIECES_IN_FLIGHT = 8;
  const CHANNEL_PREFIX = '__CHANNEL__:';

  // Built-ins, taken before the page can replace them.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const nativeFetch = window.fetch.bind(window);
  const defer = setTimeout;
  const { defineProperty, freeze, fromEntries } = Object;
  const { stringify, parse } = JSON;
  const { min, ceil } = Math;
  const NativeMap = Map;
  const NativeUint8Array = Uint8Array;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeDataView = DataView;
  const NativeError = Error;
  const NativeNumber = Number;
  const NativeString = String;
  const encodeName = encodeURIComponent;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const promiseAll = Promise.all.bind(Promise);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapHas = uncurry(Map.prototype.has);
  const mapDelete = uncurry(Map.prototype.delete);
  const bytesSet = uncurry(Uint8Array.prototype.set);
  const bufferByteLength = getter(ArrayBuffer.prototype, 'byteLength');
  const bufferTransfer = typeof ArrayBuffer.prototype.transfer === 'function' ? uncurry(ArrayBuffer.prototype.transfer) : null;
  const typedBuffer = getter(Object.getPrototypeOf(Uint8Array.prototype), 'buffer');
  const responseOk = getter(Response.prototype, 'ok');
  const responseStatus = getter(Response.prototype, 'status');
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseText = uncurry(Response.prototype.text);
  const responseBytes = uncurry(Response.prototype.arrayBuffer);
  const headersGet = uncurry(Headers.prototype.get);
  const stringIndexOf = uncurry(String.prototype.indexOf);
  const stringSlice = uncurry(String.prototype.slice);
  const stringTrim = uncurry(String.prototype.trim);
  const stringLower = uncurry(String.prototype.toLowerCase);

  // A POST to the app's scheme with the key: init and headers are prototype-free records.
  function post(url, contentType, body) {
    const headers = contentType === null ? { __proto__: null, 'X-KQ-Key': KEY }
      : { __proto__: null, 'Content-Type': contentType, 'X-KQ-Key': KEY };
    return nativeFetch(url, body === undefined ? { __proto__: null, method: 'POST', headers }
      : { __proto__: null, method: 'POST', headers, body });
  }

  // Values sent as JSON: a Map becomes an object, bytes become arrays of numbers, a Channel its ref.
  function replacer(_key, value) {
    if (value instanceof NativeMap) return fromEntries(value);
    if (value instanceof NativeArrayBuffer) return arrayFrom(new NativeUint8Array(value));
    if (isView(value) && !(value instanceof NativeDataView)) return arrayFrom(value);
    return value;
  }

  function errorText(error) {
    return error instanceof NativeError ? error.message : NativeString(error);
  }

  // A large binary reply comes as its length and an id; its pieces are fetched a few at a time
  // straight into one buffer.
  async function readPieces(id, size, pieceSize) {
    const whole = new NativeUint8Array(size);
    const count = ceil(size / pieceSize);
    let next = 0;
    let failure = null;
    const fetchPieces = async () => {
      while (next < count && failure === null) {
        const index = next++;
        try {
          const response = await post(PIECE_ENDPOINT + id + '/' + index, null, undefined);
          const expected = min(pieceSize, size - index * pieceSize);
          const piece = await responseBytes(response);
          if (!responseOk(response)) throw new NativeError(`HTTP ${responseStatus(response)}`);
          const length = bufferByteLength(piece);
          if (length !== expected) throw new NativeError(length < expected ? '回复比说好的短' : '回复比说好的长');
          bytesSet(whole, new NativeUint8Array(piece), index * pieceSize);
          // Detaching frees the piece now; left to the collector, pieces would pile up to the
          // size of the whole reply first.
          if (bufferTransfer) bufferTransfer(piece, 0);
        } catch (error) {
          failure ??= '读取回复失败：' + errorText(error);
        }
      }
    };
    await promiseAll(arrayFrom({ length: min(PIECES_IN_FLIGHT, count) }, fetchPieces));
    if (failure !== null) throw failure;
    return typedBuffer(whole);
  }

  function mediaType(headers) {
    const value = headersGet(headers, 'Content-Type') ?? '';
    const semicolon = stringIndexOf(value, ';');
    return stringLower(stringTrim(semicolon < 0 ? value : stringSlice(value, 0, semicolon)));
  }

  // Files the shell's module in this process read for a reply (read_import), by ticket. The
  // module hands the bytes over before the reply that names them arrives; one no reply claims
  // (its page asked before a reload) is dropped after a while.
  const files = new NativeMap();
  const FILE_UNCLAIMED_MS = 60000;
  function receiveFile(ticket, buffer) {
    mapSet(files, ticket, buffer);
    defer(() => mapDelete(files, ticket), FILE_UNCLAIMED_MS);
  }
  defineProperty(window, '__KQ_IPC_FILE__', { __proto__: null, value: receiveFile });

  function claimFile(ticket) {
    const buffer = mapGet(files, ticket);
    if (buffer === undefined) throw '读取回复失败：文件没有送到';
    mapDelete(files, ticket);
    return buffer;
  }

  async function readReply(response) {
    const headers = responseHeaders(response);
    const type = mediaType(headers);
    if (type === 'application/json') return parse(await responseText(response));
    if (type === 'text/plain') return responseText(response);
    const file = headersGet(headers, 'X-KQ-File');
    if (file !== null) {
      await responseBytes(response);
      return claimFile(NativeNumber(file));
    }
    const id = headersGet(headers, 'X-KQ-Reply-Id');
    if (id !== null) {
      await responseBytes(response);
      return readPieces(id, NativeNumber(headersGet(headers, 'X-KQ-Reply-Size')),
        NativeNumber(headersGet(headers, 'X-KQ-Reply-Piece')));
    }
    return responseBytes(response);
  }

  async function invoke(name, args = {}) {
    let body;
    let contentType;
    if (args instanceof NativeArrayBuffer || isView(args) || isArray(args)) {
      body = isArray(args) ? new NativeUint8Array(args) : args;
      contentType = 'application/octet-stream';
    } else {
      body = stringify(args ?? {}, replacer);
      contentType = 'application/json';
    }
    const response = await post(ENDPOINT + encodeName(name), contentType, body);
    const value = await readReply(response);
    if (responseOk(response)) return value;
    throw value;
  }

  // Ordered channels: messages carry running indexes; early ones wait for the smaller indexes.
  const channels = new NativeMap();
  let nextChannelId = 1;

  class Channel {
    constructor(onmessage) {
      const id = nextChannelId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      defineProperty(this, 'ref', { __proto__: null, value: CHANNEL_PREFIX + id, enumerable: true });
      mapSet(channels, id, { channel: this, next: 0, held: new NativeMap(), end: null });
    }
    toJSON() {
      return this.ref;
    }
  }

  function rethrowLater(error) {
    defer(() => {
      throw error;
    });
  }

  function deliverToChannel(id, index, kind, data) {
    const state = mapGet(channels, id);
    if (!state) return;
    if (kind === 'end') state.end = index;
    else if (index >= state.next) mapSet(state.held, index, data);
    while (mapHas(state.held, state.next)) {
      const message = mapGet(state.held, state.next);
      mapDelete(state.held, state.next);
      state.next += 1;
      try {
        state.channel.onmessage(message);
      } catch (error) {
        rethrowLater(error);
      }
    }
    if (state.end !== null && state.next >= state.end) mapDelete(channels, id);
  }

  // Native events: each listen registers a handler id with the native side.
  const handlers = new NativeMap();
  let nextHandlerId = 1;

  async function listen(event, handler) {
    const id = nextHandlerId++;
    mapSet(handlers, id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      mapDelete(handlers, id);
      throw error;
    }
    return async () => {
      if (!mapDelete(handlers, id)) return;
      await invoke('plugin:event|unlisten', { event, id });
    };
  }

  function deliverEvent(id, event, payload) {
    const entry = mapGet(handlers, id);
    if (!entry || entry.event !== event) return;
    try {
      entry.handler({ event, id, payload });
    } catch (error) {
      rethrowLater(error);
    }
  }

  function deliverValue(kind, id, index, event, value) {
    if (kind === 'event') deliverEvent(id, event, value);
    else deliverToChannel(id, index, kind, value);
  }

  // The native side calls this with values passed as arguments (JSON text in `data`). A batch
  // (deliveries that piled up while the page was busy) is one JSON array of
  // [kind, id, index, event, value] entries, delivered in order.
  function deliver(kind, id, index, event, data) {
    const value = data === '' ? undefined : parse(data);
    if (kind !== 'batch') return deliverValue(kind, id, index, event, value);
    for (let i = 0; i < value.length; i++) {
      const one = value[i];
      deliverValue(one[0], one[1], one[2], one[3], one[4]);
    }
  }

  defineProperty(window, '__KQ_IPC_DELIVER__', { __proto__: null, value: deliver });
  defineProperty(window, '__KQ_IPC__', {
    __proto__: null,
    value: freeze({ os: OS, invoke, Channel, listen }),
    enumerable: true,
  });
})();
