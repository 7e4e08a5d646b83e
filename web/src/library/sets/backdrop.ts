import { useRef, type MouseEvent } from 'react';

/**
 * Handlers for a dialog's backdrop: a click on the backdrop itself closes the dialog, but not a
 * press that began inside the dialog (selecting text in a field and releasing outside it).
 */
export function useBackdropClose(close: () => void) {
  const pressedOnBackdrop = useRef(false);
  return {
    onMouseDown: (e: MouseEvent) => {
      pressedOnBackdrop.current = e.target === e.currentTarget;
    },
    onClick: (e: MouseEvent) => {
      if (e.target === e.currentTarget && pressedOnBackdrop.current) close();
      pressedOnBackdrop.current = false;
    },
  };
}
