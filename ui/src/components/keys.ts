// Keys every pane shares: the menu keys, and moving among the items of a list that is one tab stop.

// The keys that ask for the focused element's menu. WebKit turns them into a `contextmenu` event aimed at a
// corner of the focused element, which in a scrolled box can be its scrollbar: an element with a menu handles
// them itself.
export const isMenuKey = (e: { key: string; shiftKey: boolean }) => e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey);

// Up and Down (Left and Right across), Home and End among the items of a list that is one tab stop: the item
// they reach takes the focus. False for any other key.
export function rovingKey(e: React.KeyboardEvent<HTMLElement>, items: ArrayLike<HTMLElement>, across = false): boolean {
  const list = Array.from(items);
  const i = list.indexOf(e.currentTarget);
  const [back, forth] = across ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  const steps: Record<string, number> = { [back]: i - 1, [forth]: i + 1, Home: 0, End: list.length - 1 };
  const to = steps[e.key];
  if (to === undefined || e.ctrlKey || e.altKey || e.metaKey) return false;
  e.preventDefault();
  list[Math.max(0, Math.min(list.length - 1, to))]?.focus();
  return true;
}
