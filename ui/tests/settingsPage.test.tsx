import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dismissAllMessages, MessageBoxHost } from "../src/components/MessageBox";
import { SettingsPage } from "../src/settings/SettingsPage";
import { reloadTranslation } from "../src/i18n";
import { syncAppMenu } from "../src/components/page";
import { fakeBridge } from "./fakeBridge";

function core(extra: Record<string, (a: any) => unknown> = {}) {
  return fakeBridge({
    get_macos_titlebar_height: () => 32,
    "shell:window_set_title": () => null,
    "shell:set_zoom": () => null,
    "shell:app_version": () => "1.4.0",
    get_theme: () => "dark",
    set_theme: () => null,
    get_wait_app_restart: () => false,
    set_app_update_available: () => null,
    "shell:update_check": () => null,
    get_storage: () => "null",
    font_families: () => ["Alpha Mono", "beta"],
    provider_list: () => [],
    agent_list: () => [],
    ...extra,
  });
}

const mount = () =>
  render(
    <>
      <SettingsPage />
      <MessageBoxHost />
    </>,
  );

beforeEach(() => {
  localStorage.clear();
  delete window.__DEFAULT_TAB;
  reloadTranslation();
});
afterEach(() => {
  cleanup();
  dismissAllMessages();
});

describe("settings page", () => {
  it("starts on __DEFAULT_TAB and follows switch-settings-tab", async () => {
    window.__DEFAULT_TAB = "keyboard-shortcuts";
    const f = core();
    mount();
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Keyboard Shortcuts");
    act(() => f.client.dispatch("switch-settings-tab", "agents"));
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Agents");
    act(() => f.client.dispatch("switch-settings-tab", "nonsense"));
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Agents");
  });

  it("marks the theme only once the shell answers, and sets it on every click", async () => {
    let answer!: (t: string) => void;
    const f = core({ get_theme: () => new Promise((r) => (answer = r)) });
    mount();
    const dark = screen.getByRole("button", { name: "Dark" });
    expect(screen.queryAllByRole("button", { pressed: true })).toEqual([]);
    await act(async () => answer("dark"));
    expect(dark.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(dark);
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(f.called("set_theme").map((c) => c.args.theme)).toEqual(["dark", "light"]);
  });

  it("language is stored and announced; every text follows", async () => {
    const f = core();
    f.client.listen("refresh-translation", reloadTranslation);
    mount();
    fireEvent.change(screen.getByDisplayValue("English"), { target: { value: "de" } });
    expect(localStorage.getItem("language")).toBe("de");
    await waitFor(() => expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Allgemein"));
    expect(f.emitted.map((e) => e.name)).toEqual(["refresh-translation"]);
  });

  it("zoom moves by 10 between 80 and 200 and applies to every web view", async () => {
    localStorage.setItem("zoom", "90");
    const f = core();
    mount();
    const out = screen.getByLabelText("Zoom out");
    fireEvent.click(out);
    expect(screen.getByText("80%")).toBeTruthy();
    expect((out as HTMLButtonElement).disabled).toBe(true);
    expect(localStorage.getItem("zoom")).toBe("80");
    expect(f.called("shell:set_zoom").map((c) => c.args.factor)).toEqual([0.8]);
  });

  it("with the restart marker set shows Restart and runs no update check", async () => {
    const f = core({ get_wait_app_restart: () => true });
    mount();
    await screen.findByText("Restart");
    expect(f.called("shell:update_check")).toEqual([]);
  });

  it("installs a found update, sets the restart marker and offers to restart", async () => {
    const f = core({
      "shell:update_check": () => ({ version: "2.0.0" }),
      "shell:update_install": () => null,
      set_wait_app_restart: () => null,
      "shell:restart": () => null,
    });
    mount();
    fireEvent.click(await screen.findByText("Install Now"));
    await screen.findByText("New version(2.0.0) installed!");
    expect(f.called("set_app_update_available")[0].args).toEqual({ available: true });
    expect(f.called("set_wait_app_restart")).toHaveLength(1);
    fireEvent.click(screen.getAllByText("Restart").at(-1)!);
    await waitFor(() => expect(f.called("shell:restart")).toHaveLength(1));
  });

  it("a failed check shows its text and checks again on retry", async () => {
    let n = 0;
    const f = core({
      "shell:update_check": () => {
        if (n++ === 0) throw new Error("feed unreachable");
        return null;
      },
    });
    mount();
    // The failure's own text, as the core gave it, is what the row shows beside Retry.
    const shown = await screen.findByText("Could not check for updates: feed unreachable");
    expect(shown.parentElement!.textContent).toBe("Could not check for updates: feed unreachableRetry");
    fireEvent.click(screen.getByText("Retry"));
    await screen.findByText("Quarnetix is up to date!");
    expect(screen.queryByText(/feed unreachable/)).toBeNull();
    expect(f.called("set_app_update_available").map((c) => c.args.available)).toEqual([false]);
  });

  // A failure the shell is known to give is said whole in the chosen language, its own words in the tooltip.
  it.each([
    [
      "de",
      "the request failed: Could not resolve hostname",
      "Die Suche nach Updates ist fehlgeschlagen: der Update-Server war nicht erreichbar.",
    ],
    [
      "fr-FR",
      "Could not fetch a valid release JSON from the remote (HTTP 502)",
      "Impossible de rechercher des mises à jour : la réponse du serveur de mises à jour est illisible.",
    ],
    ["en", "no update endpoint is configured", "Could not check for updates: this build has no update source."],
    ["de", "feed unreachable", "Die Suche nach Updates ist fehlgeschlagen: feed unreachable"],
  ])("the update failure in %s for %s", async (language, error, shown) => {
    localStorage.setItem("language", language);
    reloadTranslation();
    core({
      "shell:update_check": () => {
        throw new Error(error);
      },
    });
    mount();
    expect((await screen.findByText(shown)).getAttribute("title")).toBe(error);
  });

  it("the shell's menu bar follows the chosen language", async () => {
    localStorage.setItem("language", "de");
    reloadTranslation();
    const f = core({ "shell:set_menu_texts": () => null });
    mount();
    await syncAppMenu();
    expect(f.called("shell:set_menu_texts")[0].args.texts).toMatchObject({
      settings: "Einstellungen",
      edit: "Bearbeiten",
      quit: "Beenden",
    });
  });

  it("a link that fails to open shows Open URL failed with the URL", async () => {
    core({
      "shell:open_url": () => {
        throw new Error("no browser");
      },
    });
    mount();
    fireEvent.click(screen.getByText("Privacy policy"));
    await screen.findByText("Open URL failed");
    expect(screen.getByText(/^https:\/\/.+privacy$/)).toBeTruthy();
  });

  it("SQL editor suggests the embedded font, a separator, then the system's families", async () => {
    core();
    window.__DEFAULT_TAB = "editor";
    mount();
    await screen.findByText("Alpha Mono");
    const options = [...(screen.getAllByRole("combobox")[0] as HTMLSelectElement).options].map((o) => o.value);
    expect(options).toEqual(["JetBrainsMono", "\u2014", "Alpha Mono", "beta"]);
  });

  it.each([["table", "Display Bytes as", "Hex", "BytesFormat", "Hex", "refresh-bytes-format"]])(
    "%s tab: %s stores its key and announces it",
    async (tab, label, value, key, stored, event) => {
      window.__DEFAULT_TAB = tab;
      const f = core();
      mount();
      const row = screen.getByText(label).closest(".settings-row")!;
      const control = row.querySelector("input, select")!;
      fireEvent.change(control, { target: { value } });
      expect(localStorage.getItem(key)).toBe(stored);
      expect(f.emitted.map((e) => e.name)).toEqual([event]);
    },
  );

  // Typed a key at a time: nothing is stored or clamped until Enter or leaving the field, and a clamped value says so.
  it.each([
    ["Font size", "14", "Enter", "EditorFontSize", "14", null],
    ["Line height", "30", "blur", "EditorLineHeight", "30", null],
    ["Font size", "0", "blur", "EditorFontSize", "10", "0 is outside 10–26: 10 is used."],
    ["Font size", "10000", "Enter", "EditorFontSize", "26", "10000 is outside 10–26: 26 is used."],
    ["Line height", "104", "Enter", "EditorLineHeight", "50", "104 is outside 14–50: 50 is used."],
  ])("SQL editor %s typed as %s and committed by %s stores %s=%s", async (label, typed, commit, key, stored, note) => {
    window.__DEFAULT_TAB = "editor";
    const f = core();
    mount();
    const input = screen.getByText(label).closest(".settings-row")!.querySelector("input")!;
    act(() => input.focus());
    for (let i = 1; i <= typed.length; i++) {
      fireEvent.change(input, { target: { value: typed.slice(0, i) } });
      expect(input.value).toBe(typed.slice(0, i));
    }
    expect(localStorage.getItem(key)).toBeNull();
    expect(f.emitted).toEqual([]);
    if (commit === "Enter") fireEvent.keyDown(input, { key: "Enter" });
    else fireEvent.blur(input);
    expect(localStorage.getItem(key)).toBe(stored);
    expect(input.value).toBe(stored);
    expect(f.emitted.map((e) => e.name)).toEqual(["refresh-editor-font-options"]);
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(note);
  });

  it("number format switch stores formatTableNumber and announces a translation refresh", async () => {
    window.__DEFAULT_TAB = "table";
    const f = core();
    mount();
    fireEvent.click(screen.getByText("Format numbers").closest(".settings-row")!.querySelector("input")!);
    expect(localStorage.getItem("formatTableNumber")).toBe("0");
    expect(f.emitted.map((e) => e.name)).toEqual(["refresh-translation"]);
  });

  // A URL that no request could use is refused with a word, on Save, Test and Load models alike; spaces around
  // one are trimmed.
  it.each([
    ["http://127.0.0.1:9/my models/v1", null],
    ["127.0.0.1:9/v1", null],
    ["ftp://127.0.0.1/v1", null],
    [" http://127.0.0.1:9/v1 ", "http://127.0.0.1:9/v1"],
  ])("a provider with the base URL %j is saved as %j", async (url, saved) => {
    window.__DEFAULT_TAB = "providers";
    const f = core({ create_provider: () => 7, fetch: () => ({ status: 200, body: '{"data":[]}' }) });
    mount();
    fireEvent.click(await screen.findByText(/Add provider/));
    const form = document.querySelector(".md-form")!;
    fireEvent.change(form.querySelectorAll("input")[0], { target: { value: "Work" } });
    fireEvent.change(screen.getByText("Base URL").nextElementSibling!, { target: { value: url } });
    for (const button of ["Test", "Load models", "Save"]) {
      fireEvent.click(screen.getByText(button));
      if (saved === null)
        expect(screen.getByRole("status").textContent).toBe(`“${url}” is not a web address (http:// or https://, no spaces).`);
    }
    if (saved === null) {
      expect(f.called("create_provider")).toEqual([]);
      expect(f.called("fetch")).toEqual([]);
    } else {
      await waitFor(() => expect(f.called("create_provider")).toHaveLength(1));
      expect(f.called("create_provider")[0].args.config.baseUrl).toBe(saved);
      expect(f.called("fetch").length).toBeGreaterThan(0);
      for (const c of f.called("fetch")) expect(c.args.url.startsWith(saved)).toBe(true);
    }
  });

  it("a provider's API key travels inside its config, both ways", async () => {
    window.__DEFAULT_TAB = "providers";
    const stored = { id: 3, name: "Old", config: { kind: "openai", baseUrl: "u", apiKey: "sk-old" }, models: [] };
    const f = core({ provider_list: () => [stored], create_provider: () => 7 });
    mount();
    await waitFor(() => expect(document.querySelector<HTMLInputElement>('.md-form input[type="password"]')?.value).toBe("sk-old"));
    fireEvent.click(screen.getByText(/Add provider/));
    const form = document.querySelector(".md-form")!;
    fireEvent.change(form.querySelectorAll("input")[0], { target: { value: "Work" } });
    fireEvent.change(form.querySelector('input[type="password"]')!, { target: { value: "sk-123" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(f.called("create_provider")).toHaveLength(1));
    expect(f.called("create_provider")[0].args).toEqual({
      name: "Work",
      config: { kind: "openai", baseUrl: "https://api.openai.com/v1", apiKey: "sk-123" },
      models: [],
    });
    expect(f.called("set_password")).toEqual([]);
  });
});
