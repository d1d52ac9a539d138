import { t, type Key } from "../i18n";
import { Section } from "./layout";

// Ctrl stands where other desktops put the Command key.
const GROUPS: { title: Key; items: [Key, string][] }[] = [
  {
    title: "keys.windows",
    items: [
      ["keys.newConnectionsWindow", "Ctrl+N"],
      ["keys.closeWindow", "Ctrl+W"],
    ],
  },
  {
    title: "keys.connections",
    items: [
      ["keys.openHighlighted", "Enter"],
      ["keys.openKeepList", "Ctrl+Enter"],
      ["keys.openClickNew", "Ctrl+Click"],
      ["keys.moveHighlight", "↑ / ↓"],
    ],
  },
  {
    title: "keys.database",
    items: [
      ["keys.closeTab", "Ctrl+W"],
      ["keys.closeAllTabs", "Ctrl+Shift+W"],
      ["keys.assistant", "Ctrl+Shift+I"],
      ["keys.prevNextTab", "Ctrl+[ / Ctrl+]"],
      ["keys.tabByNumber", "Ctrl+1 … Ctrl+9"],
      ["keys.nextPane", "F6 / Shift+F6"],
    ],
  },
];

export function ShortcutsTab() {
  return (
    <>
      {GROUPS.map((g) => (
        <Section key={g.title} title={t(g.title)}>
          <table className="shortcuts">
            <tbody>
              {g.items.map(([label, keys]) => (
                <tr key={label}>
                  <td>{t(label)}</td>
                  <td>{keys.split(" ").map((k, i) => (k === "/" || k === "…" ? <span key={i}> {k} </span> : <kbd key={i}>{k}</kbd>))}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Section>
      ))}
    </>
  );
}
