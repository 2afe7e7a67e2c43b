/** The look of the settings views' drop-down lists. */
export const selectClass =
  "min-w-[200px] rounded-lg border border-[#e0d8ce] bg-[#f5f0eb] px-3 py-1.5 text-sm text-[#3d3529] disabled:opacity-60";
