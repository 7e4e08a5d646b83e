// Page translation through any OpenAI-compatible chat-completions endpoint, with the user's base
// address, key and model, straight from the page with fetch.
import type { AiSettings } from '../../lib/settings';
import type { TranslationRecord } from '../../library/records';
import { errorText } from '../../lib/errorText';
import { AnswerLimitError, checkJsonText, readLimitedText, readTextStart } from '../limits';
import { parseTranslationReply } from './reply';
import { requestImages, SCHEMA_NAME, translationSchema, translationSystemPrompt, translationUserMessage } from './prompt';
import type { PageTranslationRequest } from './request';

export type OpenAiSettings = AiSettings['openai'];

const ERROR_BODY_CHARS = 300;

/** The chat-completions address: the base without trailing slashes, then "/chat/completions". */
export function chatCompletionsUrl(baseUrl: string): string {
  return baseUrl.replace(/\/+$/, '') + '/chat/completions';
}

function isLoopback(hostname: string): boolean {
  return hostname === 'localhost' || hostname === '[::1]' || /^127(\.\d{1,3}){3}$/.test(hostname);
}

/**
 * Plain http carries the key and the page in the clear, so it is allowed only to a server on this
 * machine (the local presets); anything else must use https.
 */
export function insecureEndpointProblem(baseUrl: string): string | null {
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return null; // fetch reports an unusable address as a failed connection
  }
  if (url.protocol !== 'http:' || isLoopback(url.hostname)) return null;
  return `接口地址 ${baseUrl} 使用的是不加密的 http：只有本机上的服务可以用 http，远程接口请改用 https://`;
}

function requestBody(openai: OpenAiSettings, request: PageTranslationRequest, withSchema: boolean) {
  return {
    model: openai.model,
    messages: [
      { role: 'system', content: translationSystemPrompt(request, { describeFormat: !withSchema }) },
      {
        role: 'user',
        content: [
          { type: 'text', text: translationUserMessage(request) },
          ...requestImages(request).map((image) => ({
            type: 'image_url',
            image_url: { url: `data:image/jpeg;base64,${image}` },
          })),
        ],
      },
    ],
    ...(withSchema
      ? { response_format: { type: 'json_schema', json_schema: { name: SCHEMA_NAME, strict: true, schema: translationSchema } } }
      : {}),
  };
}

/** An answer and the way to end its load early (when its body is not to be read to the end). */
interface Answer {
  response: Response;
  stop: () => void;
}

/** One POST of the request; a failure to get any answer becomes the connection message. */
async function postChatCompletions(openai: OpenAiSettings, request: PageTranslationRequest, withSchema: boolean): Promise<Answer> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (openai.apiKey) headers.Authorization = `Bearer ${openai.apiKey}`;
  const controller = new AbortController();
  try {
    const response = await fetch(chatCompletionsUrl(openai.baseUrl), {
      method: 'POST',
      headers,
      body: JSON.stringify(requestBody(openai, request, withSchema)),
      signal: controller.signal,
    });
    return { response, stop: () => controller.abort() };
  } catch {
    throw new Error(`无法连接到 ${openai.baseUrl}（本地服务需要已启动并允许跨域访问）`);
  }
}

async function failureMessage({ response, stop }: Answer, model: string): Promise<string> {
  // Only the start is shown, so only the start is read (four bytes a character at most).
  const body = (await readTextStart(response, ERROR_BODY_CHARS * 4, stop).catch(() => '')).slice(0, ERROR_BODY_CHARS);
  switch (response.status) {
    case 401:
      return 'API Key 无效';
    case 404:
      return `接口地址或模型 ${model} 不存在`;
    case 429:
      return '请求过于频繁，请稍后重试';
    default:
      return `接口错误 ${response.status}：${body}`;
  }
}

/**
 * The JSON of a success answer, read up to the size limit (a larger one is cut off there, not
 * downloaded); a body that is not JSON fails with the reader's own words in brackets.
 */
async function readReply({ response, stop }: Answer, baseUrl: string): Promise<unknown> {
  let text: string;
  try {
    text = await readLimitedText(response, undefined, stop);
  } catch (error) {
    if (error instanceof AnswerLimitError) throw error;
    throw new Error(`${baseUrl} 的回答没有收完（${errorText(error)}）`);
  }
  checkJsonText(text);
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new Error(`${baseUrl} 的回答不是 JSON（${errorText(error)}）`);
  }
}

export async function translateWithOpenAi(
  openai: OpenAiSettings,
  request: PageTranslationRequest,
): Promise<TranslationRecord> {
  const problem = insecureEndpointProblem(openai.baseUrl);
  if (problem) throw new Error(problem);
  let answer = await postChatCompletions(openai, request, true);
  // Servers without structured output refuse the schema: ask again with the format in the prompt.
  if (answer.response.status === 400) {
    answer.stop();
    answer = await postChatCompletions(openai, request, false);
  }
  if (!answer.response.ok) throw new Error(await failureMessage(answer, openai.model));
  const reply = (await readReply(answer, openai.baseUrl)) as { choices?: { message?: { content?: unknown } }[] } | null;
  const content = reply?.choices?.[0]?.message?.content;
  if (typeof content !== 'string' || !content) throw new Error('模型没有返回内容');
  return parseTranslationReply(content, { width: request.imageWidth, height: request.imageHeight }, request.marks);
}
