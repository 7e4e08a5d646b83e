import { useCallback, useEffect, useState } from 'react';
import { listSets, saveSet } from '../db';
import type { BookRecord, SetRecord } from '../records';
import { saveAsSetState } from './saveAsSet';
import { errorText } from '../../lib/errorText';
import { useMounted } from '../../lib/useMounted';

export interface SaveAsSetButtonProps {
  /** The reader's main book. */
  book: BookRecord;
  /** The open companions, in pane order. */
  others: BookRecord[];
}

/** The readers' toolbar button that stores the open books as a set of editions. */
export function SaveAsSetButton({ book, others }: SaveAsSetButtonProps) {
  const [sets, setSets] = useState<SetRecord[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const mounted = useMounted();

  const readSets = useCallback(async () => {
    try {
      const s = await listSets();
      if (mounted.current) setSets(s);
    } catch (err) {
      if (mounted.current) setFailure(errorText(err));
    }
  }, []);

  useEffect(() => {
    void readSets();
  }, [readSets]);

  const state = saveAsSetState(book, others, sets);
  if (state.kind === 'hidden') return null;

  const save = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await saveSet({ id: state.set?.id, name: state.set?.name ?? book.title, books: state.wanted });
    } catch (err) {
      if (mounted.current) setFailure(errorText(err));
    }
    await readSets();
    if (mounted.current) setBusy(false);
  };

  return (
    <button
      type="button"
      className="save-as-set"
      disabled={state.kind === 'already' || busy}
      title={failure ? `集合保存失败：${failure}` : state.hint}
      onClick={() => void save()}
    >
      {state.label}
    </button>
  );
}
