// The AI gateway's request and answer formats, as the page writes and reads them.

export interface GatewayMessage {
  role: 'user' | 'assistant';
  content: string;
  /** Base64 JPEG images (no "data:" prefix), only on user messages. */
  images?: string[];
}

/** One gateway call; the page adds `stream` itself. Members are written in this order. */
export interface GatewayRequest {
  system: string;
  messages: GatewayMessage[];
  effort: string;
  max_tokens: number;
}

/** The body of a whole answer (and the data of a stream's `done` event). */
export interface GatewayReply {
  text: string;
  stop?: string;
  [member: string]: unknown;
}

/** The data of a stream's `done` event: the final reply object, with at least `stop`. */
export interface GatewayDone {
  stop?: string;
  [member: string]: unknown;
}

/** What the native relay commands answer with. */
export interface RelayReply {
  status: number;
  headers: Record<string, string>;
  body: string;
}
