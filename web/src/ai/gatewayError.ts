// Failures of gateway calls and the Chinese texts the screens show for them.
import type { RelayReply } from './gatewayTypes';
import { checkJsonText } from './limits';

/** A failed gateway call: the HTTP status (502 for a stream's `error` event or a bad answer) and the error code. */
export class GatewayError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = 'GatewayError';
    this.status = status;
    this.code = code;
  }
}

const textOfCode: Record<string, string> = {
  rate_limited: '请求太频繁，请稍后再试',
  upstream_unavailable: 'AI 服务暂时不可用，请稍后再试',
  missing_key: 'AI 网关密钥无效或缺失',
  invalid_key: 'AI 网关密钥无效或缺失',
  no_key: 'AI 网关密钥无效或缺失',
};

/** A new Error whose message is the text to show for a failed gateway call. */
export function gatewayErrorMessage(failure: unknown): Error {
  if (failure instanceof GatewayError) {
    // The relay's own refusal of an oversized answer is already the sentence to show.
    if (failure.code === 'answer_too_large') return new Error(failure.message);
    const known = Object.hasOwn(textOfCode, failure.code) ? textOfCode[failure.code] : undefined;
    return new Error(known ?? `AI 网关错误（${failure.code}）：${failure.message}`);
  }
  // The browser's own network failure of a fetch on the browser path.
  if (failure instanceof TypeError) return new Error('无法连接到 AI 网关，请检查网络');
  if (failure instanceof Error) return failure;
  return new Error(String(failure));
}

/** The JSON value of an error body, or null when it is not JSON or goes past the limits. */
export function jsonOrNull(text: string): unknown {
  try {
    checkJsonText(text);
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** The member `error` of an error body, or an empty object. */
export function errorMember(parsed: unknown): { code?: unknown; message?: unknown } {
  if (parsed === null || typeof parsed !== 'object') return {};
  const error = (parsed as { error?: unknown }).error;
  return error !== null && typeof error === 'object' ? (error as { code?: unknown; message?: unknown }) : {};
}

const textOr = (value: unknown, fallback: string): string =>
  typeof value === 'string' && value !== '' ? value : fallback;

/** The GatewayError for a relay reply whose status is outside 200 to 299. */
export function relayReplyError(reply: RelayReply): GatewayError {
  const parsed = jsonOrNull(reply.body);
  const error = errorMember(parsed);
  return new GatewayError(reply.status, textOr(error.code, 'http_error'), textOr(error.message, `HTTP ${reply.status}`));
}

/** The GatewayError for an error answer on the browser path. */
export function answerError(status: number, statusText: string, parsed: unknown): GatewayError {
  const error = errorMember(parsed);
  return new GatewayError(status, textOr(error.code, 'http_error'), textOr(error.message, statusText));
}
