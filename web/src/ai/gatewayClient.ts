// An HTTP client of the gateway protocol, for the page in a plain browser: the same requests and
// events as through the native relay, sent to a same-origin path that stands in for the gateway.
import { answerError } from './gatewayError';
import { cutEvents, readEvent } from './eventText';
import type { GatewayDone, GatewayReply, GatewayRequest } from './gatewayTypes';
import { prepareImage, type PrepareImageOptions } from './prepareImage';

export interface ChatCall extends GatewayRequest {
  signal?: AbortSignal;
}

export interface StreamCall extends GatewayRequest {
  signal?: AbortSignal;
  onMeta?: (data: unknown) => void;
  onDone?: (data: GatewayDone) => void;
}

export class GatewayClient {
  readonly key: string;
  readonly baseURL: string;

  constructor(options: { key: string; baseURL: string }) {
    this.key = options.key;
    this.baseURL = options.baseURL;
  }

  static prepareImage(image: Blob, options?: PrepareImageOptions): Promise<string> {
    return prepareImage(image, options);
  }

  private async request(members: GatewayRequest, stream: boolean, signal: AbortSignal | undefined): Promise<Response> {
    const response = await fetch(`${this.baseURL}/v1/chat`, {
      method: 'POST',
      headers: { authorization: `Bearer ${this.key}`, 'content-type': 'application/json' },
      body: JSON.stringify({ ...members, stream }),
      signal,
    });
    if (response.status < 200 || response.status > 299) {
      let parsed: unknown = null;
      try {
        parsed = await response.json();
      } catch {
        // not JSON: the defaults
      }
      throw answerError(response.status, response.statusText, parsed);
    }
    return response;
  }

  async chat(call: ChatCall): Promise<GatewayReply> {
    const { signal, ...members } = call;
    const response = await this.request(members, false, signal);
    return (await response.json()) as GatewayReply;
  }

  async *stream(call: StreamCall): AsyncGenerator<string, void, undefined> {
    const { signal, onMeta, onDone, ...members } = call;
    const response = await this.request(members, true, signal);
    if (!response.body) return;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      for (;;) {
        const piece = await reader.read();
        if (piece.done) return;
        const { events, rest } = cutEvents(buffer + decoder.decode(piece.value, { stream: true }));
        buffer = rest;
        for (const text of events) {
          const event = readEvent(text);
          if (event?.kind === 'delta') yield event.text;
          else if (event?.kind === 'done') onDone?.(event.data);
          else if (event?.kind === 'meta') onMeta?.(event.data);
        }
      }
    } finally {
      reader.cancel().catch(() => {});
    }
  }
}

/** The one client of the browser path; its key is a placeholder word, not a credential. */
export const browserGateway = new GatewayClient({ key: 'plain', baseURL: '/api/gateway' });
