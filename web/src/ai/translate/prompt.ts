// What a page translation asks of the chat model: the entry kinds, the reply schema, the system
// prompt (with the format appendix for requests that carry no schema), the user message with the
// book's context, and the images to attach. The wording is sent as it stands here.
import type { TranslationEntry, TranslationKind } from '../../library/records';
import type { PageTranslationRequest } from './request';

export const bubbleKinds: readonly TranslationKind[] = ['dialogue', 'thought', 'narration', 'sfx', 'sign'];

/** The name the schema is sent under. */
export const SCHEMA_NAME = 'page_translation';

type JsonSchema = Record<string, unknown>;

/** An object schema that requires every property and allows no others. */
function strictObject(properties: Record<string, JsonSchema>): JsonSchema {
  return { type: 'object', properties, required: Object.keys(properties), additionalProperties: false };
}

const integer = { type: 'integer' };
const text = { type: 'string' };

export const translationSchema: JsonSchema = strictObject({
  image_size: strictObject({ width: integer, height: integer }),
  bubbles: {
    type: 'array',
    items: strictObject({
      mark: integer,
      box: strictObject({ x1: integer, y1: integer, x2: integer, y2: integer }),
      kind: { type: 'string', enum: [...bubbleKinds] },
      speaker: text,
      original: text,
      translation: text,
    }),
  },
  terms: { type: 'array', items: strictObject({ source: text, target: text, note: text }) },
  summary: text,
});

const formatTemplate = JSON.stringify({
  image_size: { width: 0, height: 0 },
  bubbles: [{ mark: 0, box: { x1: 0, y1: 0, x2: 0, y2: 0 }, kind: 'dialogue', speaker: '', original: '', translation: '' }],
  terms: [{ source: '', target: '', note: '' }],
  summary: '',
});

export const formatAppendix = [
  '',
  '',
  '## 输出格式',
  '只输出一个 JSON 对象：不要用 ``` 包裹，前后不要有任何说明文字。所有字段都必须出现，数值都是整数：',
  formatTemplate,
  `kind 只能是 ${bubbleKinds.join('、')} 之一。字符串里的双引号和换行要按 JSON 规则转义。`,
].join('\n');

function locationSection(request: PageTranslationRequest): string {
  const heading = '## 文字定位\n';
  if (!request.marks.length) {
    return heading + '这一页程序没有检测到文字块，所有条目的 mark 都填 0，并在 box 里给出这段文字的外接矩形。';
  }
  return (
    heading +
    `你会收到两张图。第一张是干净的原图，读原文时以它为准。第二张是同一页的标注版：程序已经用检测模型找出了页面上的文字块，每一块用红框圈出，并在红框左上角用红底白字标了编号（1 到 ${request.marks.length}）。\n\n` +
    [
      '- 文字在某个编号的红框里：mark 填这个编号，box 的四个值都填 0。一个编号只对应一个条目，框里的全部文字合成这一条。',
      '- 检测会有误检：红框里没有文字（只是画面的一部分）就直接忽略，不要为它输出条目。',
      '- 文字没有被任何红框圈住（检测漏掉的气泡、标题、气泡外的手写小字）：mark 填 0，并在 box 里给出这段文字的外接矩形。',
    ].join('\n')
  );
}

export function translationSystemPrompt(
  request: PageTranslationRequest,
  { describeFormat = false }: { describeFormat?: boolean } = {},
): string {
  const lang = request.targetLang;
  const d = request.context.rtl ? '从右到左' : '从左到右';
  const blocks = [
    `你是一位资深的日本漫画译者，同时负责阅读器的文字定位。用户会给你一页漫画的图像，读者是正在对照原文阅读的人：程序会把原文擦掉，再把你的译文排进原来的对话框里，并在侧边栏按顺序与原文并列。所以你要做三件事：读出页面上的每一段文字、按漫画的阅读顺序排列、结合上下文译成${lang}。`,
    [
      '## 阅读顺序',
      `这本书的翻页方向是${d}。按照读者实际的阅读路线输出 bubbles 数组：`,
      `- 分镜（格子）先从上到下逐行读；同一行里${d}读。跨行的大格子按它起始的位置归入顺序。`,
      `- 同一格内的多个气泡，同样先${d}、再从上到下；靠得很近、有尾巴相连或明显是一问一答的气泡，以对话的自然先后为准。`,
      '- 竖排文字每列从上到下读，列与列之间从右到左读；横排文字照常从左到右。转写原文时按这个顺序连成通顺的句子，不要保留为排版而断开的换行。',
      '- 注音假名（振り仮名）不写进原文；只有当它给出的读法与汉字本义不同（比如把“宿敵”读作“とも”）时，在译文里体现这层双关。',
    ].join('\n'),
    locationSection(request),
    `box 使用第一张图的像素坐标：左上角是 (0,0)，x 向右、y 向下，x1/y1 是矩形左上角，x2/y2 是右下角。图像发出时是 ${request.imageWidth}×${request.imageHeight} 像素。请在 image_size 里填上你的坐标所依据的图像宽高（正常情况下就是这个尺寸）；所有 box 用同一个基准，贴着文字的外缘，不要扩大到留白或人物上。`,
    '不要遗漏：每一个有文字的对话框、每一格的标题、气泡外的手写小字和吐槽、画面里的招牌文字都要收录。文字又小又密的页面（比如四格漫画）请逐格检查一遍再输出。',
    [
      '## 条目类型',
      '- dialogue：说出口的台词；thought：内心独白；narration：旁白和说明框；sign：招牌、书信、手机屏幕等画面内文字；sfx：拟声词和拟态词。',
      '- ' +
        (request.translateSfx
          ? '拟声词和拟态词也要收录并翻译，译成目标语言里自然的拟声表达。'
          : '不收录拟声词和拟态词，除非它本身承载了台词含义（例如角色喊出的声音）。'),
      '- 页码、出版社标记、版权信息不收录。',
      '- speaker 填你判断的说话人：能从上下文或术语表确定名字就用名字，否则用简短的描述（如“短发少女”）；旁白、招牌、拟声词留空字符串。',
    ].join('\n'),
    [
      '## 翻译',
      '- 译文要像目标语言的漫画台词：口语、简洁，保留每个角色的语气、身份和说话习惯（敬语、粗口、口癖、方言感），不要逐字直译。',
      '- 日语常省略主语和宾语，并且人称、性别、敬称都依赖语境。请利用用户提供的前情摘要、前几页对白和本页画面来补全指代，保持前后一致。',
      '- 术语表里的人名、地名、招式名等必须沿用既定译法。本页新出现、今后可能再出现的专有名词，放进 terms（source 为原文，target 为你采用的译法，note 用几个字说明它是什么）；没有就给空数组。',
      '- 一句台词跨多个气泡时，各气泡的译文连起来要通顺，但每个条目只放它自己那部分。',
      '- 看不清的字根据上下文尽量推断；确实无法辨认的部分用“…”代替，不要编造内容。',
    ].join('\n'),
    ['## 摘要', `summary 用一两句${lang}概括本页发生了什么（谁、做了什么、情绪或转折），它会作为后续页面的前情提要。`].join('\n'),
    '如果这一页没有任何需要收录的文字，bubbles 给空数组，summary 仍然描述画面内容。只输出符合约定结构的 JSON。',
  ];
  return blocks.join('\n\n') + (describeFormat ? formatAppendix : '');
}

/** One line of earlier dialogue: speaker (when known), original → translation. */
export function dialogueLine(entry: TranslationEntry): string {
  return `  ${entry.speaker ? `${entry.speaker}：` : ''}${entry.original} → ${entry.translation}`;
}

export function translationUserMessage(request: PageTranslationRequest): string {
  const { title, pageNumber, pageCount, glossary, earlier, recent } = request.context;
  const blocks = [`作品：《${title}》，本页是第 ${pageNumber} 页（共 ${pageCount} 页）。`];
  if (glossary.length) {
    blocks.push(
      ['术语表（必须沿用）：', ...glossary.map((t) => `  ${t.source} → ${t.target}${t.note ? `（${t.note}）` : ''}`)].join('\n'),
    );
  }
  if (earlier.length) {
    blocks.push(['前情摘要：', ...earlier.map((e) => `  第 ${e.page} 页：${e.summary}`)].join('\n'));
  }
  for (const page of recent) {
    if (page.bubbles.length) blocks.push([`第 ${page.page} 页的对白：`, ...page.bubbles.map(dialogueLine)].join('\n'));
  }
  if (!earlier.length && !recent.length) blocks.push('这是目前翻译的第一页，没有前情可参考。');
  blocks.push('请处理附上的这一页。');
  return blocks.join('\n\n');
}

/** The clean page, then the marked copy when there is one. */
export function requestImages(request: PageTranslationRequest): string[] {
  return request.markedImageBase64 ? [request.imageBase64, request.markedImageBase64] : [request.imageBase64];
}
