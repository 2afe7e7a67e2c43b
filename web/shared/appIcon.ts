// The application's own icon (icons/tarnwick.svg, the one its windows and
// tray show), built into the pages as an asset of its own.
import appIconUrl from "../../icons/tarnwick.svg?no-inline";

export { appIconUrl };
