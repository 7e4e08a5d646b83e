// Linux desktop only. The page's font lists name the fonts of the platform the app is made for,
// which this desktop does not have; WebKitGTK looks each missing family up again for every font
// size it has not drawn before (~16 ms a size against ~2 ms for an installed family), so text
// fitted through many sizes stalls the page. Here each missing family is declared as a local face
// of the installed Noto CJK font of its script and style (CJK glyphs came from these fonts already
// through fallback). The face covers every weight: the lookup picks the installed regular or bold
// face for the weight asked, as for the Noto family named directly. Elsewhere nothing is declared.
import { appOs } from './ipc';

export const linuxFontAliases: Readonly<Record<string, string>> = {
  'Yuanti SC': 'Noto Sans CJK SC',
  'Yuanti TC': 'Noto Sans CJK TC',
  YouYuan: 'Noto Sans CJK SC',
  'Hiragino Sans GB': 'Noto Sans CJK SC',
  'PingFang SC': 'Noto Sans CJK SC',
  'PingFang TC': 'Noto Sans CJK TC',
  'Microsoft YaHei': 'Noto Sans CJK SC',
  'Apple SD Gothic Neo': 'Noto Sans CJK KR',
  'Malgun Gothic': 'Noto Sans CJK KR',
  'Songti SC': 'Noto Serif CJK SC',
  'Songti TC': 'Noto Serif CJK TC',
  STSong: 'Noto Serif CJK SC',
  SimSun: 'Noto Serif CJK SC',
  AppleMyungjo: 'Noto Serif CJK KR',
  Batang: 'Noto Serif CJK KR',
};

/** The @font-face rules that alias each family to its installed font. */
export function fontAliasCss(aliases: Readonly<Record<string, string>>): string {
  return Object.entries(aliases)
    .map(([family, font]) => `@font-face { font-family: "${family}"; src: local("${font}"); font-weight: 1 1000; }`)
    .join('\n');
}

/** Adds the aliases to the document when the page runs in the app on Linux. */
export function aliasMissingFonts(os: string | undefined = appOs, doc: Document = document): void {
  if (os !== 'linux') return;
  const style = doc.createElement('style');
  style.dataset.platformFonts = '';
  style.textContent = fontAliasCss(linuxFontAliases);
  doc.head.appendChild(style);
}
