import { useEffect, useRef, type RefObject } from 'react';

/**
 * True while the component is mounted: late async results check it before setting state. Declare
 * it before the effects that read it, so it is set before they run and cleared before they clean up.
 */
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
