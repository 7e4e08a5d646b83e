export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  text: string;
}
export interface FakeServer {
  origin: string;
  requests: LoggedRequest[];
  preflights(): number;
  written(): number;
  close(): Promise<void>;
}
export type ClaudeReply =
  | { text?: string; stop_reason?: string }
  | { streamError: string }
  | { status: number; error?: string }
  | { flood: number };
export type OpenAiReply = { content: unknown } | { status: number; body?: string } | { flood: number };
export function startFakeClaude(script: ClaudeReply[]): Promise<FakeServer>;
export function startFakeOpenAi(script: OpenAiReply[]): Promise<FakeServer>;
