const controlCharacters = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;
const markup = /[&<>"]/g;

/** Text made safe for XML character data and attribute values. */
export function xmlEscape(text: string): string {
  return text
    .replace(controlCharacters, '')
    .replace(markup, (c) => `&#${c.charCodeAt(0)};`);
}
