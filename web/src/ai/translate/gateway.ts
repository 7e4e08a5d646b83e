// Page translation through the AI gateway (over the native relay in the app): one whole answer,
// the format described in the system prompt, and one more try when the reply does not parse.
import type { TranslationRecord } from '../../library/records';
import { askGateway, type GatewayReply, type GatewayRequest } from '../gateway';
import { NO_JSON, parseTranslationReply } from './reply';
import { requestImages, translationSystemPrompt, translationUserMessage } from './prompt';
import type { PageTranslationRequest } from './request';
import { REFUSED, TRUNCATED } from './stops';

const MAX_TOKENS = 16000;

/** A whole gateway call whose failures arrive already turned into the message to show. */
export type GatewayAsk = (request: GatewayRequest) => Promise<GatewayReply>;

export function gatewayTranslationRequest(request: PageTranslationRequest): GatewayRequest {
  return {
    system: translationSystemPrompt(request, { describeFormat: true }),
    messages: [{ role: 'user', content: translationUserMessage(request), images: requestImages(request) }],
    effort: 'low',
    max_tokens: MAX_TOKENS,
  };
}

export async function translateWithGateway(
  request: PageTranslationRequest,
  ask: GatewayAsk = askGateway,
): Promise<TranslationRecord> {
  const body = gatewayTranslationRequest(request);
  const size = { width: request.imageWidth, height: request.imageHeight };
  for (let attempt = 1; ; attempt++) {
    const reply = (await ask(body)) as { text?: unknown; stop?: unknown } | null; // members are not trusted
    if (reply?.stop === 'refusal' || reply?.stop === 'content_filter') throw new Error(REFUSED);
    if (reply?.stop === 'max_tokens') throw new Error(TRUNCATED);
    try {
      if (typeof reply?.text !== 'string') throw new Error(NO_JSON);
      return parseTranslationReply(reply.text, size, request.marks);
    } catch (error) {
      // Only an unreadable reply is asked again, once.
      if (attempt >= 2) throw error;
    }
  }
}
