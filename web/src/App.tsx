// The app root: one screen at a time (the library, or the reader of the open book) with the
// settings dialog on top, the hand-over of files imported through the native menu, and the note
// after the shell reloaded a page whose process had ended.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LibraryScreen } from './library/LibraryScreen';
import { bookImportBridge } from './library/bookImportBridge';
import type { OpenBook } from './library/openBook';
import type { BookRecord } from './library/records';
import { MangaReader } from './reader/MangaReader';
import { TextReader } from './reader/TextReader';
import { releaseMemorySoon } from './lib/releaseMemory';
import { SettingsDialog } from './lib/SettingsDialog';
import { RestartNotice } from './lib/RestartNotice';
import { loadSettings, saveSettings, settingsKeys, withKeys, type AiSettings } from './lib/settings';

export function App() {
  const [settings, setSettings] = useState<AiSettings>(loadSettings);
  const [open, setOpen] = useState<OpenBook | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [incoming, setIncoming] = useState<File[]>([]);

  // The keys come from the keyring a moment after start-up.
  useEffect(() => {
    let live = true;
    void settingsKeys().then((keys) => {
      if (live) setSettings((current) => withKeys(current, keys));
    });
    return () => {
      live = false;
    };
  }, []);

  // Each pick can be read only once, so a batch that arrives before the library took the previous
  // one is added to it rather than replacing it.
  useEffect(
    () =>
      bookImportBridge((files) => {
        if (files.length === 0) return;
        setOpen(null);
        setIncoming((waiting) => [...waiting, ...files]);
      }),
    [],
  );

  // The library takes the list it was rendered with: only those files leave the waiting list, so a
  // batch that arrived in the meantime is handed over next.
  const onImported = useCallback(() => {
    setIncoming((waiting) => waiting.filter((file) => !incoming.includes(file)));
  }, [incoming]);

  // A reader closed: what it held is garbage now, and is given back.
  const hadReader = useRef(false);
  useEffect(() => {
    if (hadReader.current && !open) releaseMemorySoon();
    hadReader.current = open !== null;
  }, [open]);

  const onOpen = useCallback((book: BookRecord, companions: BookRecord[]) => setOpen({ book, companions }), []);
  const onBack = useCallback(() => setOpen(null), []);
  const onOpenSettings = useCallback(() => setSettingsOpen(true), []);
  const onCloseSettings = useCallback(() => setSettingsOpen(false), []);
  const onSaveSettings = useCallback((next: AiSettings) => {
    void saveSettings(next);
    setSettings(next);
    setSettingsOpen(false);
  }, []);

  let screen;
  if (open && open.book.text) {
    screen = <TextReader key={open.book.id} book={open.book} companions={open.companions} onBack={onBack} />;
  } else if (open) {
    screen = (
      <MangaReader
        key={open.book.id}
        book={open.book}
        companions={open.companions}
        settings={settings}
        onBack={onBack}
        onOpenSettings={onOpenSettings}
      />
    );
  } else {
    screen = (
      <LibraryScreen onOpen={onOpen} onOpenSettings={onOpenSettings} incoming={incoming} onImported={onImported} />
    );
  }

  return (
    <>
      {screen}
      <RestartNotice />
      {settingsOpen && <SettingsDialog settings={settings} onSave={onSaveSettings} onClose={onCloseSettings} />}
    </>
  );
}

export default App;
