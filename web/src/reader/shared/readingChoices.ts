// The reading choices both readers share, kept in local storage.
import { readKey, writeKey } from '../../lib/storage';

export type TextMode = 'scroll' | 'one' | 'two';
export type TurnEffect = 'flip' | 'slide' | 'cover' | 'fade' | 'none';
/** How three or four panes stand: in one row (川) or in two rows (田). */
export type PaneLayout = 'chuan' | 'tian';

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export const textModes: readonly Choice<TextMode>[] = [
  { value: 'scroll', label: '上下滚动' },
  { value: 'one', label: '单页翻页' },
  { value: 'two', label: '双页翻页' },
];

export const turnEffects: readonly Choice<TurnEffect>[] = [
  { value: 'flip', label: '翻书' },
  { value: 'slide', label: '平移' },
  { value: 'cover', label: '覆盖' },
  { value: 'fade', label: '淡入' },
  { value: 'none', label: '无动画' },
];

const TEXT_MODE_KEY = 'folimora.textMode';
const TURN_EFFECT_KEY = 'folimora.turnEffect';
const LAYOUT_KEY = 'folimora.layout';
const ASSISTANT_KEY = 'folimora.assistant';

/** The stored value when it is one of the list's values, else the fallback. */
export function readStoredChoice<T extends string>(key: string, list: readonly Choice<T>[], fallback: T): T {
  const stored = readKey(key);
  return list.find((c) => c.value === stored)?.value ?? fallback;
}

export const loadTextMode = (): TextMode => readStoredChoice(TEXT_MODE_KEY, textModes, 'scroll');
export const saveTextMode = (value: TextMode) => writeKey(TEXT_MODE_KEY, value);
export const loadTurnEffect = (): TurnEffect => readStoredChoice(TURN_EFFECT_KEY, turnEffects, 'flip');
export const saveTurnEffect = (value: TurnEffect) => writeKey(TURN_EFFECT_KEY, value);
export const loadPaneLayout = (): PaneLayout => (readKey(LAYOUT_KEY) === 'tian' ? 'tian' : 'chuan');
export const savePaneLayout = (value: PaneLayout) => writeKey(LAYOUT_KEY, value);
/** Whether the assistant pane was open when a reader was last left. */
export const loadAssistantOpen = (): boolean => readKey(ASSISTANT_KEY) === '1';
export const saveAssistantOpen = (open: boolean) => writeKey(ASSISTANT_KEY, open ? '1' : '0');
