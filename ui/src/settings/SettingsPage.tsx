import { useEffect, useState } from "react";
import { EV, isSettingsTab, SETTINGS_TABS, type SettingsTab } from "../base/events";
import { bridge } from "../bridge/client";
import { TitleRow } from "../components/TitleRow";
import { t, useTranslation, type Key } from "../i18n";
import { AgentsTab } from "./AgentsTab";
import { EditorTab } from "./EditorTab";
import { GeneralTab } from "./GeneralTab";
import { ProvidersTab } from "./ProvidersTab";
import { ShortcutsTab } from "./ShortcutsTab";
import { TableTab } from "./TableTab";

const ICONS: Record<SettingsTab, string> = {
  general: "⚙",
  editor: "✎",
  table: "▦",
  providers: "☁",
  agents: "✦",
  "keyboard-shortcuts": "⌨",
};

const TABS: Record<SettingsTab, () => React.ReactNode> = {
  general: GeneralTab,
  editor: EditorTab,
  table: TableTab,
  providers: ProvidersTab,
  agents: AgentsTab,
  "keyboard-shortcuts": ShortcutsTab,
};

export const initialTab = (): SettingsTab => (isSettingsTab(window.__DEFAULT_TAB) ? window.__DEFAULT_TAB : "general");

export function SettingsPage() {
  useTranslation();
  const [tab, setTab] = useState<SettingsTab>(initialTab);

  useEffect(
    () =>
      bridge().listen(EV.switchSettingsTab, (payload) => {
        if (isSettingsTab(payload)) setTab(payload);
      }),
    [],
  );

  const Body = TABS[tab];
  return (
    <div className="app">
      <TitleRow title={t("settings.title")} />
      <div className="settings">
        <nav className="settings-nav" role="tablist">
          {SETTINGS_TABS.map((name) => (
            <button key={name} role="tab" aria-selected={tab === name} className={tab === name ? "on" : ""} onClick={() => setTab(name)}>
              <span className="nav-icon" aria-hidden>
                {ICONS[name]}
              </span>
              {t(`tab.${name}` as Key)}
            </button>
          ))}
        </nav>
        <div className="settings-body" key={tab}>
          <Body />
        </div>
      </div>
    </div>
  );
}
