// The ready-made questions and the introductions the two readers give the assistant.
import type { Scope } from './chat';

export interface SuggestionChip {
  label: string;
  /** The question sent, also the tooltip. */
  prompt: string;
  /** A scope for this one question; without it the pane's own applies. */
  scope?: Scope;
}

export const comicChips: SuggestionChip[] = [
  { label: '讲讲这一页', prompt: '请讲讲我眼前这一页：发生了什么，画面和台词里有哪些不容易看懂的地方。' },
  {
    label: '台词里的难词',
    prompt:
      '请从这一页的台词里挑出对学习者比较难的词语和语法（开着几种语言的版本时，挑不是我提问所用语言的那些），列成表：词语、读音、意思、用法说明。',
  },
];
export const comicCompareChip: SuggestionChip = {
  label: '对照各版本',
  prompt: '请对照几个版本的这一页：台词的译法有哪些出入（漏译、增译、误译、语气不同），哪些地方译得好。',
};
export const textChips: SuggestionChip[] = [
  { label: '讲讲这一段', prompt: '请讲讲我眼前这一段的内容：发生了什么，有哪些不容易看懂的地方。' },
  {
    label: '难词和语法',
    prompt:
      '请从眼前这一段里挑出对学习者比较难的词语和语法（开着几种语言的版本时，挑不是我提问所用语言的那些），列成表：词语、读音、意思、用法说明。',
  },
  {
    label: '总结这一章',
    prompt: '请总结我正在读的这一章里，到 ▶ 标着的位置为止的内容；▶ 之后的我还没读，不要剧透。',
    scope: 'chapter',
  },
];
export const textCompareChip: SuggestionChip = {
  label: '对照译文',
  prompt: '请对照几个版本眼前的这一段：译文和原文有哪些出入（漏译、增译、误译、语气不同），哪些地方译得好。',
};

export function comicSuggestions(companions: number): SuggestionChip[] {
  return companions > 0 ? [...comicChips, comicCompareChip] : comicChips;
}
export function textSuggestions(companions: number): SuggestionChip[] {
  return companions > 0 ? [textChips[0], textChips[1], textCompareChip, textChips[2]] : textChips;
}

export const COMIC_INTRO =
  '我能看到你各个窗口里眼前的这一页。可以让我讲解情节和画面、对照不同语言的版本、解释台词里的词语和语法。提问时会把眼前这几页的图发给 AI。';
export const TEXT_INTRO =
  '我能看到你各个窗口里眼前的内容。可以让我讲解情节、对照原文和译文、解释词语和语法；在书里选中一句话，就能针对那一句提问。提问时会把眼前的几段文字发给 AI。';

