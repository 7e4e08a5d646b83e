// A ZIP archive written with every entry stored (no compression), assembled as a Blob of
// parts so that large page images are never copied into one buffer.

const crcTable = (() => {
  const table = new Uint32Array(256 * 8);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  // Slice-by-8 tables: eight bytes per step.
  for (let n = 0; n < 256; n++) {
    let c = table[n];
    for (let t = 1; t < 8; t++) {
      c = table[c & 0xff] ^ (c >>> 8);
      table[t * 256 + n] = c >>> 0;
    }
  }
  return table;
})();

export function crc32(bytes: Uint8Array): number {
  const t = crcTable;
  let crc = 0xffffffff;
  let i = 0;
  const end8 = bytes.length - (bytes.length % 8);
  for (; i < end8; i += 8) {
    const a = (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24)) ^ crc;
    crc =
      t[1792 + (a & 0xff)] ^
      t[1536 + ((a >>> 8) & 0xff)] ^
      t[1280 + ((a >>> 16) & 0xff)] ^
      t[1024 + (a >>> 24)] ^
      t[768 + bytes[i + 4]] ^
      t[512 + bytes[i + 5]] ^
      t[256 + bytes[i + 6]] ^
      t[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) crc = t[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

interface StoredEntry {
  name: Uint8Array;
  data: Blob | Uint8Array<ArrayBuffer>;
  size: number;
  crc: number;
  offset: number;
}

const LIMIT = 0xffffffff;
const MAX_ENTRIES = 0xffff;
const encoder = new TextEncoder();

function dosDateTime(date: Date): [time: number, day: number] {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
  return [
    (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  ];
}

export class StoredZipWriter {
  readonly #entries: StoredEntry[] = [];
  #offset = 0;
  readonly #time: number;
  readonly #day: number;

  constructor(now = new Date()) {
    [this.#time, this.#day] = dosDateTime(now);
  }

  get entryCount(): number {
    return this.#entries.length;
  }

  /** Adds a text entry (UTF-8). */
  addText(name: string, text: string): void {
    this.addBytes(name, encoder.encode(text));
  }

  addBytes(name: string, bytes: Uint8Array<ArrayBuffer>): void {
    this.#push(name, bytes, bytes.length, crc32(bytes));
  }

  /** Adds a blob; unless its checksum is given, its bytes are read once for it and let go. */
  async addBlob(name: string, blob: Blob, knownCrc?: number): Promise<void> {
    const crc = knownCrc ?? crc32(new Uint8Array(await blob.arrayBuffer()));
    this.#push(name, blob, blob.size, crc);
  }

  #push(name: string, data: Blob | Uint8Array<ArrayBuffer>, size: number, crc: number): void {
    const nameBytes = encoder.encode(name);
    if (this.#entries.length >= MAX_ENTRIES || this.#offset + 30 + nameBytes.length + size > LIMIT) {
      throw new Error('转换结果超过 4 GB 或 65535 个文件，无法写成压缩包');
    }
    this.#entries.push({ name: nameBytes, data, size, crc, offset: this.#offset });
    this.#offset += 30 + nameBytes.length + size;
  }

  /** The finished archive. */
  finish(type: string): Blob {
    const parts: BlobPart[] = [];
    const central: Uint8Array<ArrayBuffer>[] = [];
    let centralSize = 0;
    for (const entry of this.#entries) {
      parts.push(this.#header(entry, false), entry.data);
      const record = this.#header(entry, true);
      central.push(record);
      centralSize += record.length;
    }
    if (this.#offset + centralSize + 22 > LIMIT) {
      throw new Error('转换结果超过 4 GB 或 65535 个文件，无法写成压缩包');
    }
    const end = new Uint8Array(22);
    const v = new DataView(end.buffer);
    v.setUint32(0, 0x06054b50, true);
    v.setUint16(8, this.#entries.length, true);
    v.setUint16(10, this.#entries.length, true);
    v.setUint32(12, centralSize, true);
    v.setUint32(16, this.#offset, true);
    return new Blob([...parts, ...central, end], { type });
  }

  #header(entry: StoredEntry, centralRecord: boolean): Uint8Array<ArrayBuffer> {
    const fixed = centralRecord ? 46 : 30;
    const bytes = new Uint8Array(fixed + entry.name.length);
    const v = new DataView(bytes.buffer);
    let p = 0;
    v.setUint32(p, centralRecord ? 0x02014b50 : 0x04034b50, true);
    p += 4;
    if (centralRecord) {
      v.setUint16(p, 20, true); // made by: version 2.0
      p += 2;
    }
    v.setUint16(p, 10, true); // needed to extract: 1.0 (stored)
    v.setUint16(p + 2, 0x0800, true); // names are UTF-8
    v.setUint16(p + 4, 0, true); // method: stored
    v.setUint16(p + 6, this.#time, true);
    v.setUint16(p + 8, this.#day, true);
    v.setUint32(p + 10, entry.crc, true);
    v.setUint32(p + 14, entry.size, true);
    v.setUint32(p + 18, entry.size, true);
    v.setUint16(p + 22, entry.name.length, true);
    v.setUint16(p + 24, 0, true); // extra field length
    if (centralRecord) {
      // comment length, disk, internal and external attributes stay 0
      v.setUint32(p + 36, entry.offset, true);
    }
    bytes.set(entry.name, fixed);
    return bytes;
  }
}
