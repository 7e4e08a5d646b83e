// One comic page to its translation record, through the chat service chosen in the settings.
import type { AiSettings } from '../../lib/settings';
import type { TranslationRecord } from '../../library/records';
import { translateWithClaude } from './claude';
import { translateWithGateway } from './gateway';
import { translateWithOpenAi } from './openai';
import type { PageTranslationRequest } from './request';

export function translatePage(settings: AiSettings, request: PageTranslationRequest): Promise<TranslationRecord> {
  if (settings.provider === 'gateway') return translateWithGateway(request);
  if (settings.provider === 'openai') return translateWithOpenAi(settings.openai, request);
  return translateWithClaude(settings.anthropic, request);
}
