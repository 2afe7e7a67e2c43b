// A tab's view runs inside this boundary: a fault while it draws (a reply of
// a shape nobody foresaw, say) replaces that tab's content with a short
// notice, while the sidebar, the other tabs and the page itself live on. The
// page lives as long as the program, so an unmounted root would leave the
// window blank until the next start.
import { Component, type ReactNode } from "react";

interface TabBoundaryProps {
  children: ReactNode;
}

interface TabBoundaryState {
  failed: boolean;
}

export class TabBoundary extends Component<TabBoundaryProps, TabBoundaryState> {
  state: TabBoundaryState = { failed: false };

  static getDerivedStateFromError(): TabBoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    console.error("tab failed:", error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="mx-auto max-w-[672px] p-8">
        <p className="text-sm font-semibold text-[#3d3529]">This tab could not be shown.</p>
        <p className="mt-1 text-sm text-[#8a7e72]">The other tabs still work.</p>
        <button
          type="button"
          onClick={() => this.setState({ failed: false })}
          className="mt-4 rounded-lg bg-[#3d3529] px-4 py-1.5 text-sm font-medium text-white transition-colors duration-150 hover:bg-[#2a241c]"
        >
          Try again
        </button>
      </div>
    );
  }
}
