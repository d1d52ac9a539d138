// The window's panes in the order F6 visits them (Shift+F6 backwards): the tree, the shown tab's editor and
// its grid. The editor keeps Tab for itself, so F6 is how the keyboard leaves it. Each pane is found by its
// area, which holds the focus while the pane has it, and the first of its targets that exists takes the focus
// when it is entered (the tree's tab stop, or its filter box while it lists nothing).
const PANES = [
  { area: ".schema-tree", targets: [".schema-tree .tree-item[tabindex='0']", ".schema-tree input"] },
  { area: ".tab-body:not([hidden]) .sql-editor", targets: [".tab-body:not([hidden]) .sql-editor textarea"] },
  { area: ".tab-body:not([hidden]) .grid", targets: [".tab-body:not([hidden]) .grid-scroll"] },
];

// Moves the focus to the next (or previous) pane that the window shows; from outside every pane, to the first.
export function focusNextPane(root: ParentNode, backwards: boolean) {
  const panes = PANES.flatMap((p) => {
    const target = p.targets.map((css) => root.querySelector<HTMLElement>(css)).find((e) => e);
    return target ? [{ area: root.querySelector(p.area), target }] : [];
  });
  if (panes.length === 0) return;
  const focused = document.activeElement;
  const at = panes.findIndex((p) => p.area?.contains(focused));
  const next = at < 0 ? (backwards ? panes.length - 1 : 0) : (at + (backwards ? -1 : 1) + panes.length) % panes.length;
  panes[next].target.focus();
}

// The shown tab's editor, else its grid, else the tree: where the focus goes when what held it is gone.
export function focusMainPane(root: ParentNode) {
  for (const css of [PANES[1].targets[0], PANES[2].targets[0], ...PANES[0].targets]) {
    const target = root.querySelector<HTMLElement>(css);
    if (target) return target.focus();
  }
}
