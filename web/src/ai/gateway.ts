// The page's client of the AI gateway. In the application every call goes through the native
// relay (`gateway_chat`, `gateway_stream`, `gateway_cancel`), which holds the access key; in a
// plain browser the same protocol goes to the same-origin path /api/gateway.
import { callCommand, createChannel, inApp } from '../lib/ipc';
import { deviceId } from './deviceId';
import { EventReader, readEvent } from './eventText';
import { browserGateway } from './gatewayClient';
import { checkJsonText } from './limits';
import { GatewayError, gatewayErrorMessage, relayReplyError } from './gatewayError';
import type { GatewayDone, GatewayReply, GatewayRequest, RelayReply } from './gatewayTypes';

export { GatewayClient, browserGateway } from './gatewayClient';
export { GatewayError, gatewayErrorMessage, relayReplyError } from './gatewayError';
export { deviceId } from './deviceId';
export { prepareImage } from './prepareImage';
export type { GatewayDone, GatewayMessage, GatewayReply, GatewayRequest, RelayReply } from './gatewayTypes';

export interface StreamRequest extends GatewayRequest {
  /** Stops the call; it is not sent. */
  signal?: AbortSignal;
}

/** How long a stream whose reply came before its `done` event waits, once, for late channel messages. */
export const lateMessageWait = 1500;

const stopped = () => new DOMException('已停止', 'AbortError');

/** The parsed whole answer; rejects with the failure itself (not yet mapped to a message). */
export async function callGateway(request: GatewayRequest): Promise<GatewayReply> {
  if (!inApp) return browserGateway.chat(request);
  const reply = await callCommand<RelayReply>('gateway_chat', {
    body: JSON.stringify({ ...request, stream: false }),
    device: deviceId(),
  });
  if (reply.status < 200 || reply.status > 299) throw relayReplyError(reply);
  checkJsonText(reply.body);
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(reply.body);
  } catch {
    // counts as no answer
  }
  if (!parsed) throw new GatewayError(502, 'bad_reply', 'AI 网关的回答不完整');
  return parsed as GatewayReply;
}

/** The whole answer; rejects with the Error whose message is the text to show. */
export async function askGateway(request: GatewayRequest): Promise<GatewayReply> {
  try {
    return await callGateway(request);
  } catch (failure) {
    throw gatewayErrorMessage(failure);
  }
}

type Outcome = { reply: RelayReply } | { error: Error };

/** What one channel message left for the loop, in stream order. */
type Item = { delta: string } | { done: GatewayDone } | { failure: unknown };

/** The failure of a stream that ended without its `done` event. */
export const CUT_OFF = 'AI 的回答没有收完';

/**
 * A queue read from its front without moving the rest (Array.prototype.shift copies a long array
 * on every call, which makes a backlog quadratic).
 */
class Queue<T> {
  private items: T[] = [];
  private head = 0;

  get size(): number {
    return this.items.length - this.head;
  }

  push(item: T): void {
    this.items.push(item);
  }

  take(): T {
    const item = this.items[this.head++];
    if (this.head === this.items.length) {
      this.items = [];
      this.head = 0;
    } else if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return item;
  }
}

async function* relayEvents(request: StreamRequest): AsyncGenerator<string, GatewayDone | null, undefined> {
  const { signal, ...members } = request;
  const queue = new Queue<Item>();
  const reader = new EventReader();
  let failed = false;
  let outcome: Outcome | null = null;
  let done: GatewayDone | null = null;
  let waitSpent = false;
  let wake: (() => void) | null = null;
  const wakeUp = () => {
    const resume = wake;
    wake = null;
    resume?.();
  };

  // Each message is read as it arrives, in the task that delivers it, so the work of a long
  // stream is spread over its messages and only what the loop needs waits in the queue.
  const lines = createChannel<string>((message) => {
    if (failed) return;
    try {
      for (const lines of reader.read(message)) {
        const event = readEvent(lines);
        if (event?.kind === 'delta') queue.push({ delta: event.text });
        else if (event?.kind === 'done') queue.push({ done: event.data });
      }
    } catch (failure) {
      failed = true;
      queue.push({ failure });
    }
    wakeUp();
  });
  const id = crypto.randomUUID();
  callCommand<RelayReply>('gateway_stream', {
    id,
    body: JSON.stringify({ ...members, stream: true }),
    device: deviceId(),
    lines,
  }).then(
    (reply) => {
      outcome = { reply };
      wakeUp();
    },
    (failure: unknown) => {
      outcome = { error: failure instanceof Error ? failure : new Error(String(failure)) };
      wakeUp();
    },
  );
  signal?.addEventListener('abort', wakeUp);

  try {
    for (;;) {
      if (signal?.aborted) throw stopped();
      if (done !== null && queue.size === 0) return done;
      if (queue.size > 0) {
        const item = queue.take();
        if ('failure' in item) throw item.failure;
        if ('done' in item) done = item.done;
        else yield item.delta;
        continue;
      }
      // TypeScript cannot see that the callbacks above assign `outcome`.
      const settled = outcome as Outcome | null;
      if (settled !== null) {
        if ('error' in settled) throw settled.error;
        if (settled.reply.status < 200 || settled.reply.status > 299) throw relayReplyError(settled.reply);
        // The answer is over and no `done` came, not even after the wait: it was cut short.
        if (waitSpent) throw new Error(CUT_OFF);
        waitSpent = true;
        await new Promise((resolve) => setTimeout(resolve, lateMessageWait));
        continue;
      }
      await new Promise<void>((resolve) => {
        wake = resolve;
      });
    }
  } finally {
    signal?.removeEventListener('abort', wakeUp);
    if (outcome === null && done === null) callCommand('gateway_cancel', { id }).catch(() => {});
  }
}

async function* browserEvents(request: StreamRequest): AsyncGenerator<string, GatewayDone | null, undefined> {
  let done: GatewayDone | null = null;
  yield* browserGateway.stream({ ...request, onDone: (data) => (done = data) });
  if (done === null) throw new Error(CUT_OFF);
  return done;
}

/**
 * The `delta` texts of a streamed answer, finishing with the `done` data; an answer that ends
 * without one fails with CUT_OFF. Failures are not mapped.
 */
export function gatewayEvents(request: StreamRequest): AsyncGenerator<string, GatewayDone | null, undefined> {
  return inApp ? relayEvents(request) : browserEvents(request);
}

/**
 * Streams an answer, handing each `delta` text to onDelta in order; resolves with the `done` data
 * (an answer without one fails with CUT_OFF, the texts already handed over standing). A stop
 * rejects with the AbortError "已停止", any other failure with its text to show.
 */
export async function streamGateway(
  request: StreamRequest,
  onDelta: (text: string) => void,
): Promise<GatewayDone | null> {
  const events = gatewayEvents(request);
  for (;;) {
    let step: IteratorResult<string, GatewayDone | null>;
    try {
      step = await events.next();
    } catch (failure) {
      if (request.signal?.aborted || (failure instanceof DOMException && failure.name === 'AbortError')) throw stopped();
      throw gatewayErrorMessage(failure);
    }
    if (step.done) return step.value;
    try {
      onDelta(step.value);
    } catch (failure) {
      await events.return(null); // ends the sequence, which stops the relay
      throw failure;
    }
  }
}
