// The shared vertical pan of every stage in fit-width mode: all panes show the same fraction of their
// own scrollable height, driven by the mouse height over a stage or by scrolling one of them.

export const EDGE_MARGIN = 0.1;

/** What the pan needs of a stage element. */
export interface PanStage {
  scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
  getBoundingClientRect(): { top: number; height: number };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export class PanSync {
  /** Each stage with the scroll offset last seen or set on it. */
  readonly stages = new Map<PanStage, number>();
  /** The shared pan as a fraction of each stage's scrollable height. */
  position = 0;
  /** The last pointer fraction, or null after a release. */
  pointer: number | null = null;

  attach(stage: PanStage): () => void {
    this.stages.set(stage, stage.scrollTop);
    this.apply();
    return () => {
      this.stages.delete(stage);
    };
  }

  apply(except?: PanStage): void {
    for (const stage of this.stages.keys()) {
      if (stage !== except) stage.scrollTop = this.position * (stage.scrollHeight - stage.clientHeight);
      // Keep what the browser actually applied (clamped, rounded), so the scroll event that
      // follows is recognised as ours and not taken for a move of the user.
      this.stages.set(stage, stage.scrollTop);
    }
  }

  follow(stage: PanStage, clientY: number): void {
    const box = stage.getBoundingClientRect();
    if (!(box.height > 0)) return;
    const r = clamp01(((clientY - box.top) / box.height - EDGE_MARGIN) / (1 - 2 * EDGE_MARGIN));
    const p = this.pointer;
    if (p !== null) {
      if (r > p) this.position += ((r - p) * (1 - this.position)) / (1 - p);
      else if (r < p) this.position *= r / p;
      this.position = clamp01(this.position);
    }
    this.pointer = r;
    this.apply();
  }

  release(): void {
    this.pointer = null;
  }

  scrolled(stage: PanStage): void {
    const seen = this.stages.get(stage);
    if (seen === undefined || Math.abs(stage.scrollTop - seen) < 1) return;
    const range = stage.scrollHeight - stage.clientHeight;
    this.position = range > 0 ? clamp01(stage.scrollTop / range) : 0;
    this.apply(stage);
  }

  top(): void {
    this.position = 0;
    this.apply();
  }
}
