// Characters that XML 1.0 does not allow anywhere: controls other than tab and line ends, unpaired
// surrogates, U+FFFE and U+FFFF. A PDF may hold any of them in its text or its title.
const notXmlCharacters = /[^\t\n\r\x20-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;
const markup = /[&<>"]/g;

/** Text made safe for XML character data and attribute values. */
export function xmlEscape(text: string): string {
  return text
    .replace(notXmlCharacters, '')
    .replace(markup, (c) => `&#${c.charCodeAt(0)};`);
}
