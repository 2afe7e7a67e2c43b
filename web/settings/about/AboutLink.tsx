/** One link row of the About tab: its label and an arrow, in indigo. */
export function AboutLink({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="w-full py-1.5 text-left text-sm text-indigo-600 transition-colors hover:text-indigo-700"
    >
      {label} →
    </button>
  );
}
