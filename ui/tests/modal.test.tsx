import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { confirm, confirmDelete, dismissAllMessages, MessageBoxHost, showError, showMessage } from "../src/components/MessageBox";
import { Modal, modalOpen, setFocusFallback } from "../src/components/Modal";
import { QuickSearch } from "../src/components/QuickSearch";
import { CellViewer } from "../src/database/CellViewer";
import { askToSave } from "../src/database/unsaved";
import { askToStop } from "../src/database/testdata/running";
import { reloadTranslation } from "../src/i18n";

afterEach(() => {
  dismissAllMessages();
  cleanup();
  setFocusFallback(null);
});

// A page behind the modal: a control that opens it and others that must not get the keys meanwhile.
function Page(p: { modal: (close: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <input aria-label="behind" />
      <button>also behind</button>
      {open && p.modal(() => setOpen(false))}
      <MessageBoxHost />
    </>
  );
}

const focused = () => document.activeElement as HTMLElement;
const inDialog = () => !!focused().closest("[aria-modal='true']");
const tab = (shiftKey = false) => fireEvent.keyDown(focused(), { key: "Tab", shiftKey });

// Each kind of modal, opened by a click on "open" (which holds the focus first).
const KINDS: [string, (close: () => void) => React.ReactNode, () => void][] = [
  ["a message box", () => null, () => void confirm("Sure?", "Really.", "Do it")],
  ["the cell viewer, read-only", (close) => <CellViewer column="memo" value={"long text"} onClose={close} />, () => {}],
  ["the cell viewer, editable", (close) => <CellViewer column="memo" value={"x"} onClose={close} onSave={close} />, () => {}],
  ["the quick search", (close) => <QuickSearch connections={[]} tables={[]} actions={[]} onPick={() => {}} onClose={close} />, () => {}],
  [
    "a modal of a page",
    (close) => (
      <Modal className="modal" label="Edit" onCancel={close}>
        <input aria-label="name" />
        <button onClick={close}>Cancel</button>
        <button>Save</button>
      </Modal>
    ),
    () => {},
  ],
];

describe("modals", () => {
  it.each(KINDS)("%s takes the focus, keeps Tab inside, closes on Escape and gives the focus back", async (_, modal, ask) => {
    reloadTranslation();
    render(<Page modal={modal} />);
    const opener = screen.getByText("open");
    act(() => opener.focus());
    fireEvent.click(opener);
    act(ask);
    await waitFor(() => expect(inDialog()).toBe(true));
    expect(modalOpen()).toBe(true);
    // Around the modal's controls both ways, past either end, never out of it; every control is reached.
    const box = focused().closest<HTMLElement>("[aria-modal='true']")!;
    const controls = box.querySelectorAll("button, input, textarea, [tabindex='0']").length;
    const seen = new Set<Element>();
    for (const back of [false, true]) {
      for (let i = 0; i <= controls; i++) {
        tab(back);
        expect(box.contains(focused()), `Tab ${i} left the modal for ${focused().outerHTML}`).toBe(true);
        seen.add(focused());
      }
    }
    expect(seen.size).toBe(controls);
    fireEvent.keyDown(focused(), { key: "Escape" });
    await waitFor(() => expect(document.querySelector("[aria-modal='true']")).toBeNull());
    expect(modalOpen()).toBe(false);
    await waitFor(() => expect(focused()).toBe(opener));
  });

  it("keeps the keys from what is behind it: a key aimed there goes to the modal, and the focus is taken back", async () => {
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    try {
      render(<Page modal={() => null} />);
      const input = screen.getByLabelText("behind");
      let asked!: Promise<boolean>;
      act(() => void (asked = confirm("Sure?", "Really.", "Do it")));
      await waitFor(() => expect(inDialog()).toBe(true));
      // A pane that takes the focus as its rows come.
      act(() => input.focus());
      expect(inDialog()).toBe(true);
      // A key with the focus fallen to the body.
      act(() => focused().blur());
      fireEvent.keyDown(document.body, { key: "Enter" });
      expect(behind).not.toHaveBeenCalled();
      expect(inDialog()).toBe(true);
      fireEvent.keyDown(focused(), { key: "w", ctrlKey: true });
      expect(behind).not.toHaveBeenCalled();
      // Escape aimed behind still answers it as Cancel.
      act(() => focused().blur());
      fireEvent.keyDown(document.body, { key: "Escape" });
      await expect(asked).resolves.toBe(false);
    } finally {
      window.removeEventListener("keydown", behind);
    }
  });

  it("gives the focus to the page's main pane when the closing action removed what opened it", async () => {
    function Closing() {
      const [there, setThere] = useState(true);
      return (
        <>
          {there && (
            <button
              onClick={async () => {
                if ((await askToSave("Unsaved.")) === "discard") setThere(false);
              }}
            >
              close tab
            </button>
          )}
          <textarea aria-label="main" />
          <MessageBoxHost />
        </>
      );
    }
    render(<Closing />);
    setFocusFallback(() => screen.getByLabelText("main").focus());
    const opener = screen.getByText("close tab");
    act(() => opener.focus());
    fireEvent.click(opener);
    fireEvent.click(await screen.findByText("Discard"));
    await waitFor(() => expect(screen.queryByText("close tab")).toBeNull());
    await waitFor(() => expect(focused()).toBe(screen.getByLabelText("main")));
  });

  it("moves the focus to the next question of a queue, and back to the first opener after the last", async () => {
    render(<Page modal={() => null} />);
    const opener = screen.getByText("open");
    act(() => opener.focus());
    act(() => {
      void showError("First", "one");
      void confirmDelete("Delete", "notes");
    });
    await waitFor(() => expect(focused().textContent).toBe("OK"));
    fireEvent.click(focused());
    await waitFor(() => expect(focused().textContent).toBe("Cancel"));
    fireEvent.click(focused());
    await waitFor(() => expect(focused()).toBe(opener));
  });
});

describe("a question's default answer", () => {
  // What Enter gives: the focused button as the question opens.
  it.each([
    ["a delete", "Cancel", () => confirmDelete("Delete", "notes")],
    ["a replace of an existing key", "Cancel", () => confirm("Replace key", "k exists already.", "Replace…", true)],
    ["a running insert on close", "Keep inserting", () => askToStop(() => "Rows go in.")],
    ["unsaved work on close", "Save", () => askToSave("Unsaved.")],
    ["a change that destroys nothing", "Trust", () => confirm("Trust", "New host.", "Trust")],
    ["an error", "OK", () => showError("Failed", "why")],
    ["buttons none of which is marked", "A", () => showMessage({ title: "t", text: "x", buttons: [{ id: "a", label: "A" }] })],
  ])("of %s is %s", async (_, safe, ask) => {
    reloadTranslation();
    render(<MessageBoxHost />);
    act(() => void ask());
    await waitFor(() => expect(inDialog()).toBe(true));
    expect(focused().textContent).toBe(safe);
  });
});
