// Page translation through the Claude Messages API with the user's own key, called from the page
// with the vendor's client (streamed, the reply schema as the output format).
import type Anthropic from '@anthropic-ai/sdk';
import type { AiSettings } from '../../lib/settings';
import type { TranslationRecord } from '../../library/records';
import { AnswerLimitError, limitAnswer, linkedController, MAX_ANSWER, MAX_EVENT_LINE } from '../limits';
import { parseTranslationReply } from './reply';
import { requestImages, translationSchema, translationSystemPrompt, translationUserMessage } from './prompt';
import type { PageTranslationRequest } from './request';
import { REFUSED, TRUNCATED } from './stops';

export type ClaudeSettings = AiSettings['anthropic'];

const MAX_TOKENS = 16000;
/** Models that may be served by their default fallback when they decline a page. */
export const fallbackModelPattern = /^claude-(opus-5|sonnet-5-5|fable-5)/;
const FALLBACK_BETA = 'server-side-fallback-2026-07-01';

declare global {
  interface Window {
    /** Test builds only: the address of a stand-in for the Claude API. */
    __KQ_CLAUDE_BASE_URL__?: string;
  }
}

/** The request's fields, as the client sends them. */
export function claudeRequest(claude: ClaudeSettings, request: PageTranslationRequest) {
  const fallback = fallbackModelPattern.test(claude.model);
  return {
    model: claude.model,
    max_tokens: MAX_TOKENS,
    system: translationSystemPrompt(request),
    output_config: { effort: 'medium' as const, format: { type: 'json_schema' as const, schema: translationSchema } },
    messages: [
      {
        role: 'user' as const,
        content: [
          ...requestImages(request).map((data) => ({
            type: 'image' as const,
            source: { type: 'base64' as const, media_type: 'image/jpeg' as const, data },
          })),
          { type: 'text' as const, text: translationUserMessage(request) },
        ],
      },
    ],
    ...(fallback ? { betas: [FALLBACK_BETA], fallbacks: 'default' as const } : {}),
  };
}

/** The Chinese text for a failure of the client; the system's own errors pass unchanged. */
type Sdk = typeof Anthropic;

export function claudeErrorMessage(Anthropic: Sdk, error: unknown, model: string): Error {
  if (error instanceof Anthropic.AuthenticationError) return new Error('Claude API Key 无效');
  if (error instanceof Anthropic.PermissionDeniedError) return new Error('这个 API Key 没有权限使用该模型');
  if (error instanceof Anthropic.NotFoundError) return new Error(`找不到模型 ${model}`);
  if (error instanceof Anthropic.RateLimitError) return new Error('请求过于频繁，请稍后重试');
  if (error instanceof Anthropic.APIConnectionError) return new Error('无法连接到 Claude API，请检查网络');
  if (error instanceof Anthropic.APIError) {
    // An error inside the stream has no status; its text is in the body the client kept.
    const body = error.error as { error?: { message?: unknown } } | undefined;
    const message = typeof body?.error?.message === 'string' ? body.error.message : error.message;
    return new Error(`Claude API 错误 ${error.status ?? ''}：${message}`);
  }
  // The client wraps a failure of the answer's body (a limit refusing it) in its own error.
  const cause = error instanceof Error ? error.cause : undefined;
  if (error instanceof AnswerLimitError) return error;
  if (cause instanceof AnswerLimitError) return cause;
  if (error instanceof Anthropic.AnthropicError) return new Error(`Claude API 的回答无法读取（${error.message}）`);
  return error instanceof Error ? error : new Error(String(error));
}

/** The client's own endpoint, unless a test build points it elsewhere. */
const testEndpoint = () => (typeof window !== 'undefined' ? window.__KQ_CLAUDE_BASE_URL__ : undefined);

export async function translateWithClaude(
  claude: ClaudeSettings,
  request: PageTranslationRequest,
  baseURL = testEndpoint(),
): Promise<TranslationRecord> {
  // The client is loaded with the first Claude translation, not with the page.
  const { default: Anthropic } = await import('@anthropic-ai/sdk');
  const client = new Anthropic({
    apiKey: claude.apiKey,
    dangerouslyAllowBrowser: true,
    // Every answer is read through the size limits before the client sees it.
    fetch: async (input: string | URL | Request, init?: RequestInit) => {
      const controller = linkedController(init?.signal);
      const response = await fetch(input, { ...init, signal: controller.signal });
      return limitAnswer(response, MAX_ANSWER, MAX_EVENT_LINE, () => controller.abort());
    },
    ...(baseURL ? { baseURL } : {}),
  });
  let message;
  try {
    message = await client.beta.messages.stream(claudeRequest(claude, request)).finalMessage();
  } catch (error) {
    throw claudeErrorMessage(Anthropic, error, claude.model);
  }
  if (message.stop_reason === 'refusal') throw new Error(REFUSED);
  if (message.stop_reason === 'max_tokens') throw new Error(TRUNCATED);
  const text = message.content
    .filter((block) => block.type === 'text')
    .map((block) => (block as { text: string }).text)
    .join('');
  return parseTranslationReply(text, { width: request.imageWidth, height: request.imageHeight }, request.marks);
}
