// The text of an XML document in a book: decoded by its byte-order mark or its declaration, and
// refused when its document type declares entities (nested ones expand without end).

export const ENTITIES_REFUSED = '书里含有不允许的 XML 实体定义';

const asciiPrefix = (bytes: Uint8Array, n: number) => String.fromCharCode(...bytes.subarray(0, n));

/** The encoding of an XML document's bytes: the byte-order mark, else the declaration, else UTF-8. */
export function xmlEncoding(bytes: Uint8Array): { label: string; skip: number } {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return { label: 'utf-8', skip: 3 };
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return { label: 'utf-16le', skip: 2 };
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return { label: 'utf-16be', skip: 2 };
  // "<?" in UTF-16 without a mark.
  if (bytes[0] === 0x3c && bytes[1] === 0 && bytes[2] === 0x3f && bytes[3] === 0) return { label: 'utf-16le', skip: 0 };
  if (bytes[0] === 0 && bytes[1] === 0x3c && bytes[2] === 0 && bytes[3] === 0x3f) return { label: 'utf-16be', skip: 0 };
  const declared = /^<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._-]+)["']/.exec(asciiPrefix(bytes, 200));
  if (declared) {
    const label = declared[1].toLowerCase();
    // Without a mark, "UTF-16" in an ASCII-readable declaration cannot be right: the bytes are 8-bit.
    if (!label.startsWith('utf-16')) {
      try {
        new TextDecoder(label);
        return { label, skip: 0 };
      } catch {
        // an encoding this web view does not know: read it as UTF-8
      }
    }
  }
  return { label: 'utf-8', skip: 0 };
}

export function decodeXml(bytes: Uint8Array): string {
  const { label, skip } = xmlEncoding(bytes);
  return new TextDecoder(label).decode(bytes.subarray(skip));
}

/**
 * Refuses a document whose document type declares entities. Entities can only be declared inside
 * a document type, so the two markers together are enough; a real book does not need them.
 */
export function refuseEntityDeclarations(text: string): void {
  const doctype = text.search(/<!DOCTYPE/i);
  if (doctype >= 0 && /<!ENTITY/i.test(text.slice(doctype))) throw new Error(ENTITIES_REFUSED);
}

/** Decoded, checked text of an XML document. */
export function xmlDocumentText(bytes: Uint8Array): string {
  const text = decodeXml(bytes);
  refuseEntityDeclarations(text);
  return text;
}

/** The first line of the parser's complaint, when the document is not well-formed XML. */
export function xmlError(doc: Document): string | null {
  const error = doc.getElementsByTagNameNS('*', 'parsererror')[0];
  if (!error) return null;
  const text = (error.textContent ?? '').split('\n').map((l) => l.trim()).filter((l) => l !== '');
  // Browsers prefix the message with a fixed title line.
  const detail = text.find((l) => !/^This page contains the following errors|^Below is a rendering/i.test(l));
  return (detail ?? text[0] ?? '').slice(0, 200);
}
