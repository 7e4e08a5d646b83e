// The only way a book's MathML reaches the screen: an allow-list serialiser. Elements and
// attributes outside the lists vanish (so do scripts, links, styles and event handlers) and all
// text is escaped, so the output is safe to use as markup.

const KEPT_ELEMENTS = new Set([
  'math', 'mrow', 'mi', 'mn', 'mo', 'mtext', 'mspace', 'msup', 'msub', 'msubsup', 'mfrac', 'msqrt',
  'mroot', 'mover', 'munder', 'munderover', 'mtable', 'mtr', 'mtd', 'mstyle', 'mpadded', 'mphantom',
  'menclose', 'mfenced', 'mmultiscripts', 'mprescripts', 'none',
]);

const KEPT_ATTRIBUTES = new Set([
  'display', 'mathvariant', 'stretchy', 'fence', 'separator', 'accent', 'accentunder', 'columnalign',
  'columnspan', 'rowspan', 'lspace', 'rspace', 'linethickness', 'displaystyle', 'scriptlevel', 'open', 'close',
]);

const WHITE_SPACE_RUN = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g;

function escape(text: string): string {
  return text.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
}

function nameOf(el: Element): string {
  const name = el.localName.toLowerCase();
  const colon = name.indexOf(':');
  return colon < 0 ? name : name.slice(colon + 1);
}

/** Sanitised MathML markup of a node and its content. */
export function serializeMathml(node: Node): string {
  if (node.nodeType === 3) return escape((node.nodeValue ?? '').replace(WHITE_SPACE_RUN, ' '));
  if (node.nodeType !== 1) return '';
  const el = node as Element;
  const name = nameOf(el);
  if (name === 'semantics') {
    const first = el.firstElementChild;
    return first ? serializeMathml(first) : '';
  }
  if (!KEPT_ELEMENTS.has(name)) return '';
  let out = `<${name}`;
  for (const attr of Array.from(el.attributes)) {
    const attrName = attr.name.toLowerCase();
    if (KEPT_ATTRIBUTES.has(attrName)) out += ` ${attrName}="${escape(attr.value)}"`;
  }
  out += '>';
  for (const child of Array.from(el.childNodes)) out += serializeMathml(child);
  return `${out}</${name}>`;
}
