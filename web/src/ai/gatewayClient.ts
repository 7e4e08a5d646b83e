// An HTTP client of the gateway protocol, for the page in a plain browser: the same requests and
// events as through the native relay, sent to a same-origin path that stands in for the gateway.
import { answerError, GatewayError, jsonOrNull } from './gatewayError';
import { EventReader, readEvent } from './eventText';
import { AnswerLimitError, checkJsonText, linkedController, readLimitedText } from './limits';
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

/**
 * A failure while the body is read: a stop stays a stop, a limit its own message; anything else
 * (the connection lost after the answer began) means the answer was not received in full.
 */
function readFailure(error: unknown): never {
  if (error instanceof DOMException && error.name === 'AbortError') throw error;
  if (error instanceof AnswerLimitError) throw error;
  throw new Error(`AI 的回答没有收完（${error instanceof Error ? error.message : String(error)}）`);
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

  /** The answer, and the way to end its load when its body is not read to the end. */
  private async request(members: GatewayRequest, stream: boolean, signal: AbortSignal | undefined) {
    const controller = linkedController(signal);
    const stop = () => controller.abort();
    const response = await fetch(`${this.baseURL}/v1/chat`, {
      method: 'POST',
      headers: { authorization: `Bearer ${this.key}`, 'content-type': 'application/json' },
      body: JSON.stringify({ ...members, stream }),
      signal: controller.signal,
    });
    if (response.status < 200 || response.status > 299) {
      const text = await readLimitedText(response, undefined, stop).catch(() => '');
      throw answerError(response.status, response.statusText, jsonOrNull(text));
    }
    return { response, stop };
  }

  async chat(call: ChatCall): Promise<GatewayReply> {
    const { signal, ...members } = call;
    const { response, stop } = await this.request(members, false, signal);
    const text = await readLimitedText(response, undefined, stop).catch(readFailure);
    checkJsonText(text);
    // A body that is not JSON, or a false value, is no answer (as through the relay).
    const parsed = jsonOrNull(text);
    if (!parsed) throw new GatewayError(502, 'bad_reply', 'AI 网关的回答不完整');
    return parsed as GatewayReply;
  }

  async *stream(call: StreamCall): AsyncGenerator<string, void, undefined> {
    const { signal, onMeta, onDone, ...members } = call;
    const { response, stop } = await this.request(members, true, signal);
    if (!response.body) return;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const events = new EventReader();
    try {
      for (;;) {
        const piece = await reader.read().catch(readFailure);
        if (piece.done) return;
        for (const lines of events.read(decoder.decode(piece.value, { stream: true }))) {
          const event = readEvent(lines);
          if (event?.kind === 'delta') yield event.text;
          else if (event?.kind === 'done') onDone?.(event.data);
          else if (event?.kind === 'meta') onMeta?.(event.data);
        }
      }
    } finally {
      reader.cancel().catch(() => {});
      stop();
    }
  }
}

/** The one client of the browser path; its key is a placeholder word, not a credential. */
export const browserGateway = new GatewayClient({ key: 'plain', baseURL: '/api/gateway' });
