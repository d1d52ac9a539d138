import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { TEXT_ROW_HEIGHT, TextValue } from "../src/database/kv/TextValue";
import { textRows } from "../src/database/kv/textRows";

afterEach(cleanup);

// The lines of a text, whatever its breaks.
const linesOf = (text: string) => text.split(/\r\n|\r|\n/);

// The rows a TextValue has in the document: [row number, line shown (or ""), text].
const drawn = (box: HTMLElement) =>
  Array.from(box.querySelectorAll<HTMLElement>(".kv-text-row"), (r) => [
    Number(r.dataset.row),
    r.querySelector(".kv-text-line")!.textContent,
    r.querySelector(".kv-text-chars, .kv-text-editor")!.textContent,
  ]) as [number, string, string][];

// Scrolls the box from its top to its end, a screen at a time; answers every row seen, by number. Each screen
// gives the event loop a turn: a megabyte drawn in one go holds the test worker from its runner for as long.
async function scrollThrough(box: HTMLElement, height = 400) {
  const seen = new Map<number, [string, string]>();
  const total = Number(box.dataset.rows);
  for (let top = 0; ; top += height) {
    box.scrollTop = top;
    fireEvent.scroll(box);
    for (const [i, line, text] of drawn(box)) seen.set(i, [line, text]);
    if (top >= total * TEXT_ROW_HEIGHT) break;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return seen;
}

// A text box whose every change is kept, as the key views keep theirs.
function Edited(p: { initial: string; readonly?: boolean; changes: string[] }) {
  const [, setText] = useState(p.initial);
  return (
    <TextValue
      initial={p.initial}
      label="Value"
      readonly={p.readonly ?? false}
      onChange={(t) => {
        p.changes.push(t);
        setText(t);
      }}
    />
  );
}

const mixed = [
  "first line",
  "a line\r\nwith a Windows break",
  "a lone\rcarriage return",
  "x".repeat(250) + "😀" + "y".repeat(10),
  "",
  "tab\there, nul \u0000 and é",
  "last line without a break",
].join("\n");

describe("text rows", () => {
  it.each([
    ["empty", "", 8],
    ["one break", "a\n", 8],
    ["mixed breaks and a long line", mixed, 16],
    ["a surrogate pair across the wrap", "abcdefg😀hij", 8],
    ["one line of a megabyte", "z".repeat(1 << 20), 100],
  ])("cut %s into rows that give back every line, none wider than the box", (_, text, columns) => {
    const rows = textRows(text, columns);
    const lines: string[] = [];
    for (let i = 0; i < rows.count; i++) {
      const row = text.slice(rows.starts[i], rows.ends[i]);
      expect(row.length).toBeLessThanOrEqual(columns);
      expect(/[\r\n]/.test(row)).toBe(false);
      // No row ends inside a surrogate pair.
      expect(/[\ud800-\udbff]$/.test(row)).toBe(false);
      if (i > 0 && rows.lines[i] === rows.lines[i - 1]) lines[lines.length - 1] += row;
      else lines.push(row);
    }
    expect(lines).toEqual(linesOf(text));
  });
});

describe("text value", () => {
  // A megabyte's rows are a long piece of work for a worker on a busy machine: the bound catches a hang, not speed.
  it("draws a megabyte a screen at a time, every line exactly once, to its end", { timeout: 300_000 }, async () => {
    const text = Array.from({ length: 13_000 }, (_, i) => `${String(i).padStart(7, "0")} ${"abcdefgh".repeat(9)}`).join("\r\n");
    expect(text.length).toBeGreaterThan(1_000_000);
    render(<Edited initial={text} changes={[]} />);
    const box = screen.getByRole("textbox", { name: "Value" });
    expect(drawn(box).length).toBeLessThan(100);
    Object.defineProperty(box, "clientHeight", { value: 4000 });
    const seen = await scrollThrough(box, 4000);
    expect(seen.size).toBe(Number(box.dataset.rows));
    const lines: string[] = [];
    for (let i = 0; i < seen.size; i++) {
      const [line, row] = seen.get(i)!;
      if (line === "") lines[lines.length - 1] += row;
      else {
        expect(line).toBe(String(lines.length + 1));
        lines.push(row);
      }
    }
    expect(lines).toEqual(linesOf(text));
    expect(seen.get(seen.size - 1)![1].endsWith("12999 abcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefgh")).toBe(
      true,
    );
  });

  it("saves a row's edit with every other character as it was", () => {
    const changes: string[] = [];
    render(<Edited initial={mixed} changes={changes} />);
    const box = screen.getByRole("textbox", { name: "Value" });
    fireEvent.click(screen.getByText("a line"));
    const editor = box.querySelector("textarea")!;
    expect(editor.value).toBe("a line");
    // A break typed takes the form of the line's own ("\r\n" here); the edit reaches the parent while typing.
    fireEvent.change(editor, { target: { value: "a new\nline" } });
    const typed = mixed.replace("a line\r\n", "a new\r\nline\r\n");
    expect(changes.at(-1)).toBe(typed);
    fireEvent.blur(editor);
    expect(changes.at(-1)).toBe(typed);
    expect(box.querySelector("textarea")).toBeNull();

    // Escape puts the row back.
    fireEvent.click(screen.getByText("first line"));
    fireEvent.change(box.querySelector("textarea")!, { target: { value: "gone" } });
    fireEvent.keyDown(box.querySelector("textarea")!, { key: "Escape" });
    expect(changes.at(-1)).toBe(typed);
    expect(screen.getByText("first line")).toBeTruthy();
  });

  it("joins a row with the line before on Backspace at its start, and the row after on Delete at its end", () => {
    const changes: string[] = [];
    render(<Edited initial={"one\r\ntwo\nthree"} changes={changes} />);
    const box = screen.getByRole("textbox", { name: "Value" });
    fireEvent.click(screen.getByText("two"));
    const editor = box.querySelector("textarea")!;
    editor.setSelectionRange(0, 0);
    fireEvent.keyDown(editor, { key: "Backspace" });
    expect(changes.at(-1)).toBe("onetwo\nthree");
    // The edit goes on in the joined row, the caret at the join.
    const joined = box.querySelector("textarea")!;
    expect(joined.value).toBe("onetwo");
    joined.setSelectionRange(6, 6);
    fireEvent.keyDown(joined, { key: "Delete" });
    expect(changes.at(-1)).toBe("onetwothree");
  });

  it("edits an empty value from a click anywhere in the box, and none of a read-only one", () => {
    const changes: string[] = [];
    render(<Edited initial="" changes={changes} />);
    const box = screen.getByRole("textbox", { name: "Value" });
    fireEvent.click(box.querySelector(".kv-text-body")!);
    fireEvent.change(box.querySelector("textarea")!, { target: { value: "new" } });
    expect(changes).toEqual(["new"]);
    cleanup();

    render(<Edited initial="fixed" readonly changes={changes} />);
    fireEvent.click(screen.getByText("fixed"));
    expect(screen.getByRole("textbox", { name: "Value" }).querySelector("textarea")).toBeNull();
  });
});
