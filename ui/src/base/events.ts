import { isOneOf } from "./oneOf";

// Event names shared by the pages and the shell.
export const EV = {
  refreshConnections: "refresh-connections",
  switchSettingsTab: "switch-settings-tab",
  refreshTranslation: "refresh-translation",
  refreshEditorFontOptions: "refresh-editor-font-options",
  refreshBytesFormat: "refresh-bytes-format",
  refreshTransformRules: "refresh-transform-rules",
  refreshAiModels: "refresh-ai-models",
  refreshAgents: "refresh-agents",
  // From the shell to one window whose close it holds back (see `window.guardClose`).
  closeRequested: "close-requested",
} as const;

export const SETTINGS_TABS = ["general", "editor", "table", "providers", "agents", "keyboard-shortcuts"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export const isSettingsTab = (v: unknown): v is SettingsTab => isOneOf(SETTINGS_TABS, v);

export const PRODUCT = "Quarnetix";
