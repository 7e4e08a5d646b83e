// The three skins: which one is chosen (local storage), which one is shown (the root element's
// data-skin, which selects the style tokens in styles.css) and the two controls that switch it.
import { useSyncExternalStore } from 'react';
import { readKey, writeKey } from './storage';

export type SkinId = 'paper' | 'graphite' | 'ink';

export interface Skin {
  id: SkinId;
  name: string;
  /** Theme colour of the window chrome. */
  chrome: string;
}

export const skinChoices: readonly Skin[] = [
  { id: 'paper', name: '素白', chrome: '#f5f4f1' },
  { id: 'graphite', name: '石墨', chrome: '#2e3034' },
  { id: 'ink', name: '墨与纸', chrome: '#161618' },
];

const SKIN_KEY = 'folimora.skin';

export function normalizeSkin(value: unknown): SkinId {
  return skinChoices.some((s) => s.id === value) ? (value as SkinId) : 'paper';
}

function skinOf(id: SkinId): Skin {
  return skinChoices.find((s) => s.id === id)!;
}

function nextSkin(id: SkinId): Skin {
  const i = skinChoices.findIndex((s) => s.id === id);
  return skinChoices[(i + 1) % skinChoices.length];
}

export function currentSkin(): SkinId {
  return normalizeSkin(document.documentElement.getAttribute('data-skin'));
}

export function applySkin(id: SkinId): void {
  document.documentElement.setAttribute('data-skin', id);
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', skinOf(normalizeSkin(id)).chrome);
}

/** Shows the stored skin; an unknown stored value shows paper and is left in storage as it is. */
export function applyStoredSkin(): void {
  applySkin(normalizeSkin(readKey(SKIN_KEY)));
}

const subscribers = new Set<() => void>();

export function setSkin(id: SkinId): void {
  writeKey(SKIN_KEY, id); // without storage the skin still applies for this page's life
  applySkin(id);
  for (const notify of [...subscribers]) notify();
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => {
    subscribers.delete(notify);
  };
}

export function useSkin(): SkinId {
  return useSyncExternalStore(subscribe, currentSkin, currentSkin);
}

/** The toolbar switcher: each click moves on to the next skin. */
export function SkinButton() {
  const current = skinOf(useSkin());
  const next = nextSkin(current.id);
  return (
    <button
      type="button"
      title={`外观：${current.name}。点一下换成“${next.name}”`}
      onClick={() => setSkin(next.id)}
    >
      外观
    </button>
  );
}

/** The settings dialog's picker: one miniature per skin. */
export function SkinPicker() {
  const current = useSkin();
  return (
    <div className="skins">
      {skinChoices.map((skin) => (
        <button
          key={skin.id}
          type="button"
          className={skin.id === current ? 'active' : undefined}
          onClick={() => setSkin(skin.id)}
        >
          <span className="skin-swatch" data-skin={skin.id} />
          <span>{skin.name}</span>
        </button>
      ))}
    </div>
  );
}
