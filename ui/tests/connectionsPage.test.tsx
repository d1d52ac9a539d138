import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dismissAllMessages, MessageBoxHost } from "../src/components/MessageBox";
import { ConnectionsPage } from "../src/connections/ConnectionsPage";
import { newConfig } from "../src/connections/kinds";
import type { TrustQuestion } from "../src/bridge/client";
import { Asks, fakeBridge } from "./fakeBridge";
import { decodeUrl, encodeUrl } from "./nodeUrlCore";

const pg = { cid: "c-pg", name: "Orders", config: newConfig("PostgreSQL") };
const lite = { cid: "c-lite", name: "Notes", config: newConfig("SQLite") };

function core(extra: Record<string, (a: any) => unknown> = {}) {
  let list = [pg, lite];
  return fakeBridge({
    connection_list: () => list,
    get_connections_search: () => "",
    set_connections_search: () => null,
    get_app_update_available: () => false,
    get_macos_titlebar_height: () => 32,
    "shell:window_set_title": () => null,
    new_database_window: () => null,
    create_connection: () => "c-new",
    update_connection: () => null,
    delete_connection: (a) => {
      list = list.filter((c) => c.cid !== a.cid);
    },
    ...extra,
  });
}

async function mount() {
  render(
    <>
      <ConnectionsPage />
      <MessageBoxHost />
    </>,
  );
  await screen.findByText("Orders");
}

const windowCalls = (f: ReturnType<typeof fakeBridge>) =>
  f.called("new_database_window").map((c) => [c.args.connection.cid, c.args.closeConnectionsWindow, c.args.reopenIfExists]);

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  dismissAllMessages();
});

describe("connections page", () => {
  it.each([
    ["double click", (el: HTMLElement) => fireEvent.doubleClick(el), true],
    ["Ctrl-click", (el: HTMLElement) => fireEvent.click(el, { ctrlKey: true }), false],
    ["Return in the search field", () => fireEvent.keyDown(screen.getByPlaceholderText("Search connections"), { key: "Enter" }), true],
    [
      "Ctrl-Return in the search field",
      () => fireEvent.keyDown(screen.getByPlaceholderText("Search connections"), { key: "Enter", ctrlKey: true }),
      false,
    ],
  ])("%s opens the connection's window", async (_what, act_, closes) => {
    const f = core();
    await mount();
    act_(screen.getByText("Orders").closest("li")!);
    await waitFor(() => expect(windowCalls(f)).toEqual([["c-pg", closes, true]]));
  });

  it("every kind connects: a Redis connection opens its window, and no kind is marked Not yet", async () => {
    const redis = { cid: "c-redis", name: "Trips", config: newConfig("Redis") };
    const f = core({ connection_list: () => [pg, redis] });
    await mount();
    fireEvent.doubleClick(screen.getByText("Trips").closest("li")!);
    await waitFor(() => expect(windowCalls(f)).toEqual([["c-redis", true, true]]));
    fireEvent.click(await screen.findByText("New Connection"));
    await screen.findAllByRole("button", { name: /Redis/ });
    expect(screen.queryAllByRole("button", { name: /Not yet/ })).toEqual([]);
  });

  it("context menu Connect in New Window keeps the list open", async () => {
    const f = core({ "shell:menu_popup": () => "connect-new" });
    await mount();
    fireEvent.contextMenu(screen.getByText("Notes"));
    await waitFor(() => expect(windowCalls(f)).toEqual([["c-lite", false, true]]));
    const labels = f.called("shell:menu_popup")[0].args.items.map((i: { id: string }) => i.id);
    expect(labels).toEqual(["connect-new", "duplicate", "copy-url", "backup", "sep", "delete"]);
  });

  it("Copy as URL puts encode_url's text on the clipboard, and is off for settings without a URL", async () => {
    const f = core({
      "shell:menu_popup": () => "copy-url",
      encode_url: (a) => encodeUrl(a.option),
      "shell:clipboard_write_text": () => null,
    });
    await mount();
    fireEvent.contextMenu(screen.getByText("Orders"));
    await waitFor(() =>
      expect(f.called("shell:clipboard_write_text").map((c) => c.args.text)).toEqual(["postgres://postgres@localhost/postgres"]),
    );
    fireEvent.contextMenu(screen.getByText("Notes"));
    await waitFor(() => expect(f.called("shell:menu_popup").length).toBe(2));
    const copy = f.called("shell:menu_popup")[1].args.items.find((i: { id: string }) => i.id === "copy-url");
    expect(copy.enabled).toBe(false); // a SQLite record without an absolute file path
    expect(f.called("encode_url").length).toBe(1);
  });

  it("Import from URL opens an unsaved record from the clipboard's URL; nothing connects until it is saved", async () => {
    const f = core({
      "shell:menu_popup": () => "import-url",
      "shell:clipboard_read_text": () => "  postgresql://app:s%40cret%25@db:5433/shop?sslmode=require&application_name=x",
      decode_url: (a) => decodeUrl(a.url),
      test: () => "15.0",
    });
    await mount();
    fireEvent.click(screen.getByTitle("New Connection"));
    const field = (await screen.findByLabelText("Import from URL")) as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe("postgresql://app:s%40cret%25@db:5433/shop?sslmode=require&application_name=x"));
    fireEvent.click(screen.getByText("Import"));
    expect(await screen.findByText("Not taken from the URL: application_name=x")).toBeTruthy();
    expect((screen.getByText("Test") as HTMLButtonElement).disabled).toBe(true);
    expect(f.called("test").length + f.called("create_connection").length + windowCalls(f).length).toBe(0);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(f.called("create_connection").length).toBe(1));
    const saved = f.called("create_connection")[0].args.config;
    expect([
      saved.type,
      saved.options.host,
      saved.options.port,
      saved.options.user,
      saved.options.password,
      saved.options.database,
      saved.options.tls.mode,
    ]).toEqual(["PostgreSQL", "db", 5433, "app", "s@cret%", "shop", "Required"]);
    expect(windowCalls(f)).toEqual([]);
  });

  it("Import from URL names a scheme that no kind uses", async () => {
    core({ "shell:menu_popup": () => "import-url", "shell:clipboard_read_text": () => "", decode_url: (a) => decodeUrl(a.url) });
    await mount();
    fireEvent.click(screen.getByTitle("New Connection"));
    fireEvent.change(await screen.findByLabelText("Import from URL"), { target: { value: "gopher://h/" } });
    fireEvent.click(screen.getByText("Import"));
    expect(await screen.findByText('No connection kind uses the URL scheme "gopher".')).toBeTruthy();
  });

  it("Connect saves a new record first and opens it under the new cid", async () => {
    const f = core();
    await mount();
    fireEvent.click(screen.getByText("New Connection"));
    fireEvent.click(await screen.findByText("SQLite"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Scratch" } });
    fireEvent.change(screen.getByLabelText("File"), { target: { value: "/tmp/s.db" } });
    fireEvent.click(screen.getByText("Connect"));
    await waitFor(() => expect(windowCalls(f)).toEqual([["c-new", true, true]]));
    expect(f.called("create_connection")[0].args).toEqual({
      name: "Scratch",
      config: { type: "SQLite", options: { path: "/tmp/s.db", readonly: false, initial: null } },
    });
  });

  it("a SQLite record says that connecting creates a missing file and Test does not", async () => {
    core();
    await mount();
    const hint = "Connecting creates the file when it does not exist yet; Test only checks a file that exists.";
    fireEvent.click(screen.getByText("Notes"));
    await screen.findByText(hint);
    fireEvent.click(screen.getByText("Orders"));
    await waitFor(() => expect(screen.queryByText(hint)).toBeNull());
  });

  it("a failed save shows Save failed and opens nothing", async () => {
    const f = core({
      update_connection: () => {
        throw new Error("Local data Crypto: sealing failed");
      },
    });
    await mount();
    fireEvent.click(screen.getByText("Orders"));
    fireEvent.click(await screen.findByText("Connect"));
    await screen.findByText("Save failed");
    expect(screen.getByText("Local data Crypto: sealing failed")).toBeTruthy();
    expect(windowCalls(f)).toEqual([]);
  });

  it("Test shows the version the core answers, or its error", async () => {
    let reply: () => unknown = () => "SQLite 3.51.3";
    core({ test: () => reply() });
    await mount();
    fireEvent.click(screen.getByText("Notes"));
    fireEvent.click(await screen.findByText("Test"));
    await screen.findByText(/SQLite 3\.51\.3/);
    reply = () => {
      throw new Error("unable to open database file");
    };
    fireEvent.click(screen.getByText("Test"));
    await screen.findByText(/unable to open database file/);
  });

  // A server the core does not trust yet: the page shows the question, sends the answer back with its id, and
  // then tests again (trusted) or shows the refusal (the question's own text).
  const question = (q: Partial<TrustQuestion>): TrustQuestion => ({
    id: 7,
    subject: "ssh",
    host: "::1",
    port: 2222,
    fingerprint: "SHA256:newkey",
    previous: null,
    message: "The SSH host key of [::1]:2222 is not known yet: SHA256:newkey",
    ...q,
  });
  const changed = { previous: "SHA256:oldkey", message: "has changed" };
  const mssql = { subject: "mssql" as const, host: "db.example", port: 1433 };
  it.each([
    ["an SSH host key at first contact", question({}), "Unknown SSH server", "[::1]:2222"],
    ["a changed SSH host key", question(changed), "Server key changed", "[::1]:2222"],
    ["a SQL Server certificate at first contact", question(mssql), "Unknown SQL Server certificate", "db.example:1433"],
    ["a changed SQL Server certificate", question({ ...mssql, ...changed }), "Server certificate changed", "db.example:1433"],
  ])("Test asks about %s and sends back the answer, trusted or refused", async (_what, q, title, server) => {
    for (const trusted of [true, false]) {
      let asked = false;
      const f = core({
        test: () => {
          if (asked) return "15.0";
          asked = true;
          throw new Asks(q);
        },
        trust_answer: () => true,
      });
      await mount();
      fireEvent.click(screen.getByText("Orders"));
      fireEvent.click(await screen.findByText("Test"));
      const box = await screen.findByRole("alertdialog");
      expect(within(box).getByRole("heading").textContent).toBe(title);
      const text = box.querySelector(".message-text")!.textContent!;
      expect(text).toContain(server);
      expect(text).toContain("SHA256:newkey");
      if (q.previous) expect(text.indexOf("SHA256:newkey")).toBeLessThan(text.indexOf("SHA256:oldkey"));
      fireEvent.click(within(box).getByText(trusted ? "Trust" : "Cancel"));
      await screen.findByText(trusted ? "✓ Connection works: 15.0" : `✕ Not trusted: ${q.message}`);
      expect(f.called("trust_answer").map((c) => c.args)).toEqual([{ id: 7, accept: trusted }]);
      expect(f.called("test")).toHaveLength(trusted ? 2 : 1);
      expect(screen.queryByRole("alertdialog")).toBeNull();
      cleanup();
    }
  });

  it("Delete asks, deletes, clears the editor and announces the change", async () => {
    const f = core({ "shell:menu_popup": () => "delete" });
    await mount();
    fireEvent.click(screen.getByText("Orders"));
    await screen.findByLabelText("Name");
    fireEvent.contextMenu(screen.getByText("Orders"));
    await screen.findByText("Delete connection");
    fireEvent.click(screen.getAllByText("Delete").at(-1)!);
    await waitFor(() => expect(f.called("delete_connection")).toEqual([{ command: "delete_connection", args: { cid: "c-pg" } }]));
    await waitFor(() => expect(f.emitted.map((e) => e.name)).toEqual(["refresh-connections"]));
    await waitFor(() => expect(screen.queryByText("Orders")).toBeNull());
    expect(screen.queryByLabelText("Name")).toBeNull();
  });

  it("a failed delete shows Delete failed", async () => {
    core({
      "shell:menu_popup": () => "delete",
      delete_connection: () => {
        throw new Error("Local data database: locked");
      },
    });
    await mount();
    fireEvent.contextMenu(screen.getByText("Notes"));
    const buttons = await screen.findAllByText("Delete");
    fireEvent.click(buttons.at(-1)!);
    await screen.findByText("Delete failed");
    expect(screen.getByText("Local data database: locked")).toBeTruthy();
  });

  it.each([
    ['{"version":2,"connections":[{"name":"x","config":{"type":"SQLite","options":{}}}]}', "Unsupported file format version", 0],
    [
      '{"version":1,"connections":[{"name":"a","config":{}},{"name":"bad","config":{}},{"name":"c","config":{}}]}',
      "Local data database: boom",
      2,
    ],
  ])("import of %s stops with an Error box", async (text, message, attempts) => {
    const f = core({
      "shell:menu_popup": () => "import",
      "shell:dialog_open": () => "/picked/list.json",
      "shell:file_read_text": () => text,
      create_connection: (a) => {
        if (a.name === "bad") throw new Error("Local data database: boom");
        return "c-" + a.name;
      },
    });
    await mount();
    const listed = f.called("connection_list").length;
    fireEvent.click(screen.getByTitle("New Connection"));
    await screen.findByText("Error");
    expect(screen.getByText(message)).toBeTruthy();
    expect(f.called("create_connection").map((c) => c.args.name)).toEqual(["a", "bad"].slice(0, attempts));
    expect(f.called("shell:dialog_open")[0].args.filters).toEqual([{ name: "JSON", extensions: ["json"] }]);
    await waitFor(() => expect(f.called("connection_list").length).toBe(listed + 1));
  });

  it("export warns, proposes the file name, writes the list and reveals it", async () => {
    const f = core({
      "shell:menu_popup": () => "export",
      "shell:dialog_save": () => "/picked/out.json",
      "shell:file_write_text": () => null,
      "shell:reveal_path": () => null,
    });
    await mount();
    fireEvent.click(screen.getByTitle("New Connection"));
    await screen.findByText("The file (.json) to be exported is not encrypted. Please securely store it!");
    fireEvent.click(screen.getAllByText("Export").at(-1)!);
    await waitFor(() => expect(f.called("shell:reveal_path")).toHaveLength(1));
    const save = f.called("shell:dialog_save")[0].args;
    expect(save.default_name).toMatch(/^Quarnetix-connections-\d{13}$/);
    const written = JSON.parse(f.called("shell:file_write_text")[0].args.contents);
    expect(written.version).toBe(1);
    expect(written.connections.map((c: { name: string }) => c.name)).toEqual(["Orders", "Notes"]);
  });

  it("a failed write shows Write file failed and reveals nothing", async () => {
    const f = core({
      "shell:menu_popup": () => "export",
      "shell:dialog_save": () => "/picked/out.json",
      "shell:file_write_text": () => {
        throw new Error("Permission denied");
      },
    });
    await mount();
    fireEvent.click(screen.getByTitle("New Connection"));
    fireEvent.click((await screen.findAllByText("Export")).at(-1)!);
    await screen.findByText("Write file failed");
    expect(f.called("shell:reveal_path")).toEqual([]);
  });

  it("starts from the shell's search text and shows Install Update when an update is known", async () => {
    const f = core({
      get_connections_search: () => "not",
      get_app_update_available: () => true,
      show_settings_window: () => null,
    });
    render(<ConnectionsPage />);
    await screen.findByText("Notes");
    await waitFor(() => expect(screen.queryByText("Orders")).toBeNull());
    await waitFor(() => expect(f.called("set_connections_search").map((c) => c.args.value)).toEqual(["not"]));
    await act(async () => fireEvent.click(await screen.findByText("Install Update")));
    expect(f.called("show_settings_window")[0].args).toEqual({ tab: "general" });
  });

  it("SSH tunnel with key authentication: the key is read as text from the picked file", async () => {
    let read: () => unknown = () => "-----BEGIN OPENSSH PRIVATE KEY-----\nAAA\n";
    const f = core({ "shell:dialog_open": () => "/home/me/.ssh/id_ed25519", "shell:file_read_text": () => read() });
    await mount();
    fireEvent.click(screen.getByText("Orders"));
    fireEvent.click(await screen.findByLabelText("SSH tunnel"));
    fireEvent.change(screen.getAllByLabelText("Host").at(-1)!, { target: { value: "bastion" } });
    fireEvent.click(screen.getByRole("button", { name: "Key" }));
    fireEvent.click(screen.getAllByText("Load from file…").at(-1)!);
    await screen.findByDisplayValue(/BEGIN OPENSSH PRIVATE KEY/);
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(f.called("update_connection")).toHaveLength(1));
    expect(f.called("update_connection")[0].args.config.options.proxy).toEqual({
      type: "ssh",
      options: {
        host: "bastion",
        port: null,
        user: "",
        auth: { type: "key", options: { key: "-----BEGIN OPENSSH PRIVATE KEY-----\nAAA\n", password: null } },
      },
    });

    read = () => {
      throw new Error("No such file");
    };
    fireEvent.click(screen.getAllByText("Load from file…").at(-1)!);
    await screen.findByText("Read file failed");
    expect(screen.getByText("No such file")).toBeTruthy();
  });

  it("leaving an edited record asks first, and Cancel keeps the edits", async () => {
    core();
    await mount();
    fireEvent.click(screen.getByText("Orders"));
    fireEvent.change(await screen.findByLabelText("Name"), { target: { value: "Orders EU" } });
    fireEvent.click(screen.getByText("Notes"));
    await screen.findByText("Unsaved changes");
    fireEvent.click(screen.getByText("Cancel"));
    await waitFor(() => expect(screen.queryByText("Unsaved changes")).toBeNull());
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Orders EU");
    fireEvent.click(screen.getByText("Notes"));
    fireEvent.click(await screen.findByText("Discard"));
    await waitFor(() => expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Notes"));
  });
});
