import { useEffect, useState } from "react";
import { EV } from "../base/events";
import type { BridgeClient as Bridge } from "../bridge/client";
import type { ConnectionItem } from "../bridge/types";
import { showError } from "./MessageBox";
import { t } from "../i18n";
import { LINKS, openLink } from "./links";

// What every database window's title row offers besides its own work: the quick search's saved connections
// and the help menu.

// The connections the quick search lists, null while it is closed; while open, the list follows connections
// saved or deleted elsewhere.
export function useQuickConnections(b: Bridge) {
  const [quick, setQuick] = useState<ConnectionItem[] | null>(null);
  const open = async () => setQuick(await b.invoke("connection_list").catch(() => []));
  const isOpen = quick !== null;
  useEffect(() => {
    if (!isOpen) return;
    let live = true;
    const read = () =>
      void b.invoke("connection_list").then(
        (list) => live && setQuick((cur) => (cur === null ? cur : list)),
        () => {},
      );
    const off = b.listen(EV.refreshConnections, read);
    // The list shown was read before this listener existed: a connection saved in between is read now.
    read();
    return () => {
      live = false;
      off();
    };
  }, [b, isOpen]);
  return { quick, open, close: () => setQuick(null) };
}

// Another saved connection picked in the quick search opens in its own window.
export const openConnectionWindow = (b: Bridge, item: ConnectionItem) =>
  void b
    .invoke("new_database_window", { connection: item, closeConnectionsWindow: false, reopenIfExists: false })
    .catch((e) => showError(t("error.title"), String(e?.message ?? e)));

export const showShortcuts = (b: Bridge) => void b.invoke("show_settings_window", { tab: "keyboard-shortcuts" }).catch(() => {});

export async function helpMenu(b: Bridge) {
  const links = LINKS.filter((l) => l.key === "about.issues" || l.key === "about.social");
  const id = await b.menu
    .popup([
      ...links.map((l) => ({ id: l.url, label: t(l.key) })),
      { id: "sep", label: "", separator: true },
      { id: "shortcuts", label: t("db.shortcuts") },
    ])
    .catch(() => null);
  if (id === "shortcuts") showShortcuts(b);
  else if (id && links.some((l) => l.url === id)) await openLink(id);
}
