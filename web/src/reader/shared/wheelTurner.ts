// Turns a stream of wheel events into single page turns: one flick of a trackpad or a wheel turns
// once; inside a continuous roll a new push must come 250 ms after the last turn and be clearly
// stronger than the fading inertia seen since.

export const GESTURE_GAP_MS = 80;
export const TURN_GAP_MS = 250;

export type WheelLike = Pick<WheelEvent, 'ctrlKey' | 'metaKey' | 'deltaX' | 'deltaY' | 'timeStamp' | 'preventDefault'>;

export function wheelTurner(turn: (direction: 1 | -1) => void): (event: WheelLike) => void {
  let lastEvent = -Infinity;
  let lastTurn = -Infinity;
  let lastDirection = 0;
  let smallest = Infinity;

  return (event) => {
    // Control/Command + wheel is a zoom (a trackpad pinch arrives as a Control wheel).
    if (event.ctrlKey || event.metaKey) return;
    if (event.deltaY === 0 || Math.abs(event.deltaX) > Math.abs(event.deltaY)) return;
    event.preventDefault();

    const size = Math.abs(event.deltaY);
    const sign = Math.sign(event.deltaY);
    const now = event.timeStamp;
    const newGesture = now - lastEvent > GESTURE_GAP_MS || sign !== lastDirection;
    lastEvent = now;

    if (!newGesture) {
      if (now - lastTurn < TURN_GAP_MS) return;
      smallest = Math.min(smallest, size);
      if (size < 2 * smallest + 4) return;
    }
    lastDirection = sign;
    lastTurn = now;
    smallest = Infinity;
    turn(sign > 0 ? 1 : -1);
  };
}
