import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { startPage } from "../src/components/page";
import { fakeBridge } from "./fakeBridge";

describe("start of a page", () => {
  it("applies the stored zoom, shows the window, guards drops and installs the window shortcuts", async () => {
    localStorage.setItem("zoom", "130");
    localStorage.setItem("language", "fr-FR");
    document.body.innerHTML = '<div id="root"></div>';
    const f = fakeBridge({
      "shell:set_zoom": () => null,
      "shell:window_show": () => null,
      "shell:window_close": () => null,
      show_connections_window: () => null,
    });
    await act(async () => startPage(<p>content</p>, { shortcuts: true }));
    expect(f.calls.slice(0, 2).map((c) => [c.command, c.args])).toEqual([
      ["shell:set_zoom", { factor: 1.3 }],
      ["shell:window_show", {}],
    ]);
    expect(f.calls[2].command).toBe("shell:set_menu_texts");
    expect(f.calls[2].args.texts.quit).toBe("Quitter");
    expect(screen.getByText("content")).toBeTruthy();
    expect(document.documentElement.lang).toBe("fr-FR");

    const drop = new Event("drop", { cancelable: true, bubbles: true });
    document.body.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);

    // Zoom keys step the stored zoom within its range and set it on every window, as the settings do.
    const zooms = () => f.called("shell:set_zoom").map((c) => c.args.factor);
    fireEvent.keyDown(window, { key: "=", ctrlKey: true });
    fireEvent.keyDown(window, { key: "+", ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(window, { key: "-", ctrlKey: true });
    expect(zooms()).toEqual([1.3, 1.4, 1.5, 1.4]);
    expect(localStorage.getItem("zoom")).toBe("140");
    fireEvent.keyDown(window, { key: "0", ctrlKey: true });
    localStorage.setItem("zoom", "200");
    fireEvent.keyDown(window, { key: "=", ctrlKey: true });
    expect(zooms().slice(4)).toEqual([1, 2]);

    fireEvent.keyDown(window, { key: "n", ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    expect(f.called("show_connections_window")).toHaveLength(1);

    const seen: unknown[] = [];
    f.client.listen("refresh-connections", (p) => seen.push(p));
    await act(async () => fireEvent.keyDown(window, { key: "w", ctrlKey: true }));
    expect(f.called("shell:window_close")).toHaveLength(1);
    expect(screen.queryByText("content")).toBeNull();
    f.client.dispatch("refresh-connections", null);
    expect(seen).toEqual([]);
  });
});
