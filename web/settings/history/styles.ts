/** The look of an item's 28 × 28 action buttons. */
export const itemButtonClass =
  "flex h-7 w-7 items-center justify-center rounded-md text-[#8a7e72] transition-colors duration-150 hover:bg-[#ece5dd] hover:text-[#3d3529] disabled:pointer-events-none disabled:opacity-50";
