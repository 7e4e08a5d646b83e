/** One text item of a page as the renderer reports it (the fields the conversion reads). */
export interface PdfTextItem {
  str: string;
  /** [a, b, c, d, x, y]: d is the vertical scale, (x, y) the item's origin in PDF units, y upwards. */
  transform: number[];
  width: number;
  height: number;
}

/** One visual line of a page. */
export interface PdfLine {
  text: string;
  /** Origin of the line's first item. */
  x: number;
  y: number;
  /** x where the line's last item ends. */
  right: number;
  /** Largest item height in the line. */
  size: number;
}

const endsInSpace = /\s$/;
const blank = /^\s*$/;

/** Groups a page's text items, in the renderer's order, into visual lines. */
export function pdfTextLines(items: readonly PdfTextItem[]): PdfLine[] {
  const lines: PdfLine[] = [];
  for (const item of items) {
    if (item.str === '') continue;
    const x = item.transform[4];
    const y = item.transform[5];
    const h = item.height || Math.abs(item.transform[3]);
    const line = lines.at(-1);
    if (line && Math.abs(line.y - y) < Math.max(h, line.size) / 2 && x >= line.x) {
      if (x - line.right > 0.2 * h && !endsInSpace.test(line.text)) line.text += ' ';
      line.text += item.str;
      line.right = x + item.width;
      line.size = Math.max(line.size, h);
    } else if (!blank.test(item.str)) {
      lines.push({ text: item.str, x, y, right: x + item.width, size: h });
    }
  }
  return lines;
}
