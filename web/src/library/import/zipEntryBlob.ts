import { mimeTypeOf, type BookArchive } from '../parse/archive';

/** An archive entry as a blob typed by its extension ("application/octet-stream" when unknown). */
export function zipEntryBlob(archive: BookArchive, path: string): Promise<Blob> {
  return archive.blob(path, mimeTypeOf(path));
}
