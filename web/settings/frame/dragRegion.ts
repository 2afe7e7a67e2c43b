// Drag regions: an element that moves the window when the primary button is
// pressed on the element itself (not on a child) and the pointer moves. A
// double click toggles maximize; on a Mac on the release, when the pointer
// has not moved since the press.
import { useMemo, type MouseEvent } from "react";
import { getCurrentWindow } from "@shared/bridge";

export interface DragRegionHandlers {
  onMouseDown: (event: MouseEvent<HTMLElement>) => void;
  onMouseUp: (event: MouseEvent<HTMLElement>) => void;
}

const ignore = () => {};

function onRegionItself(event: MouseEvent<HTMLElement>): boolean {
  return event.button === 0 && event.target === event.currentTarget;
}

/** The handlers that make an element a drag region. */
export function dragRegion(mac: boolean): DragRegionHandlers {
  let secondPress: { x: number; y: number } | undefined;
  return {
    onMouseDown(event) {
      if (!onRegionItself(event)) return;
      if (event.detail === 2) {
        if (mac) secondPress = { x: event.screenX, y: event.screenY };
        else getCurrentWindow().toggleMaximize().catch(ignore);
        return;
      }
      secondPress = undefined;
      // The shell moves the window only once the pointer moves.
      getCurrentWindow().startDragging().catch(ignore);
    },
    onMouseUp(event) {
      const press = secondPress;
      secondPress = undefined;
      if (!mac || !press || !onRegionItself(event)) return;
      if (event.screenX === press.x && event.screenY === press.y) getCurrentWindow().toggleMaximize().catch(ignore);
    },
  };
}

/** The drag-region handlers of one element, kept across redraws (a double click spans two presses). */
export function useDragRegion(mac: boolean): DragRegionHandlers {
  return useMemo(() => dragRegion(mac), [mac]);
}
