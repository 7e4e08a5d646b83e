import { useRef, useState, type FormEvent } from 'react';
import { deleteSet, saveSet } from '../db';
import type { BookRecord, SetRecord } from '../records';
import { progressLabel } from '../shelf/bookInfo';
import { CoverArt } from '../shelf/CoverArt';
import { useBackdropClose } from './backdrop';
import './sets.css';
import { errorText } from '../../lib/errorText';

export interface SetDialogProps {
  set: SetRecord;
  /** The set's existing members in set order (at least two). */
  members: BookRecord[];
  /** Re-read the shelf. */
  onChanged: () => void;
  /** Open one member alone. */
  onOpenOne: (book: BookRecord) => void;
  onClose: () => void;
}

/** The dialog of one set of editions: its name, its members, and dissolving it. */
export function SetDialog({ set, members, onChanged, onOpenOne, onClose }: SetDialogProps) {
  const [name, setName] = useState(set.name);
  // The name last stored from here, so a blur followed by closing stores it once.
  const storedName = useRef(set.name);
  const [failure, setFailure] = useState<string | null>(null);
  const report = (err: unknown) => setFailure(`集合保存失败：${errorText(err)}`);

  const saveName = async () => {
    const trimmed = name.trim();
    if (!trimmed || trimmed === storedName.current) return;
    const previous = storedName.current;
    storedName.current = trimmed;
    try {
      await saveSet({ id: set.id, name: trimmed, books: (present) => present });
    } catch (err) {
      storedName.current = previous;
      throw err;
    } finally {
      onChanged();
    }
  };

  const close = async () => {
    try {
      await saveName();
    } catch (err) {
      report(err);
      return; // keep the dialog open so the failure is seen
    }
    onClose();
  };

  const removeMember = async (member: BookRecord) => {
    const wasPair = members.length <= 2;
    try {
      // From the members as stored (a removal just before this one may not be shown yet), keeping
      // only books of the library.
      const shown = new Set(members.map((m) => m.id));
      await saveSet({ id: set.id, name, books: (present) => present.filter((id) => id !== member.id && shown.has(id)) });
    } finally {
      onChanged();
    }
    if (wasPair) onClose();
  };

  const dissolve = async () => {
    try {
      await deleteSet(set.id);
    } finally {
      onChanged();
    }
    onClose();
  };

  const backdrop = useBackdropClose(() => void close());

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void close();
  };

  return (
    <div className="backdrop" {...backdrop}>
      <form className="dialog set-dialog" onSubmit={onSubmit} onClick={(e) => e.stopPropagation()}>
        <h2>集合</h2>
        <label>
          名字
          <input
            type="text"
            value={name}
            autoFocus
            onChange={(e) => setName(e.target.value)}
            onBlur={() => void saveName().catch(report)}
          />
        </label>
        {failure && <p className="banner error">{failure}</p>}
        <ul className="set-members">
          {members.map((m, i) => (
            <li key={m.id}>
              <div className="member-cover">
                <CoverArt cover={m.cover} title={m.title} small />
              </div>
              <div className="member-text">
                <div className="member-title" title={m.title}>
                  {m.title}
                </div>
                <div className="dim small">{(i === 0 ? '主书 · ' : '') + progressLabel(m)}</div>
              </div>
              <button type="button" title="只打开这一本" onClick={() => onOpenOne(m)}>
                单独打开
              </button>
              <button
                type="button"
                title={members.length === 2 ? '只剩两本，移出一本这个集合就解散了' : '把这一本从集合里拿出来，放回书架'}
                onClick={() => void removeMember(m).catch(report)}
              >
                移出
              </button>
            </li>
          ))}
        </ul>
        <p className="dim small set-note">
          点书架上的这一叠，几本就一起打开，没对过位置的会按章节标题自动对齐。主书是第一本，对好的位置和 AI 助手的对话都记在它名下。
          {members.length === 4 && '四本占满了四个窗口，一起打开时 AI 助手不会自动出现。'}
        </p>
        <footer>
          <button type="button" title="书都放回书架，一本也不会删" onClick={() => void dissolve().catch(report)}>
            解散集合
          </button>
          <div className="spacer" />
          <button type="submit" className="primary">
            完成
          </button>
        </footer>
      </form>
    </div>
  );
}
