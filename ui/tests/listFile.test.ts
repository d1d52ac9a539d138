import { describe, expect, it } from "vitest";
import { exportFileName, importEntries, readListFile, writeListFile } from "../src/connections/listFile";

const sqlite = { type: "SQLite", options: { path: "/a.db", readonly: false, initial: null } };
const redis = { type: "Redis", options: { host: null } };

describe("connection-list file", () => {
  it("is written with a 2-space indent, version first, names and configs in list order", () => {
    const text = writeListFile([
      { cid: "c1", name: "first", config: sqlite },
      { cid: "c2", name: 'sec"ond', config: redis },
    ]);
    expect(text).toBe(
      [
        "{",
        '  "version": 1,',
        '  "connections": [',
        "    {",
        '      "name": "first",',
        '      "config": {',
        '        "type": "SQLite",',
        '        "options": {',
        '          "path": "/a.db",',
        '          "readonly": false,',
        '          "initial": null',
        "        }",
        "      }",
        "    },",
        "    {",
        '      "name": "sec\\"ond",',
        '      "config": {',
        '        "type": "Redis",',
        '        "options": {',
        '          "host": null',
        "        }",
        "      }",
        "    }",
        "  ]",
        "}",
      ].join("\n"),
    );
    expect(readListFile(text)).toEqual([
      { name: "first", config: sqlite },
      { name: 'sec"ond', config: redis },
    ]);
  });

  it("proposes a name with the time in milliseconds", () => {
    expect(exportFileName(1700000000123)).toBe("Quarnetix-connections-1700000000123");
  });

  it.each([
    ['{"version":2,"connections":[]}', "Unsupported file format version"],
    ['{"version":"1","connections":[]}', "Unsupported file format version"],
    ['{"connections":[]}', "Unsupported file format version"],
    ["[]", "Unsupported file format version"],
    ['{"version":1}', 'Invalid file: "connections" is not a list'],
    ['{"version":1,"connections":[{"name":"a"}]}', 'Invalid file: entry 1 needs a "name" and a "config"'],
  ])("refuses %s", (text, message) => {
    expect(() => readListFile(text)).toThrow(message);
  });

  it("refuses text that is not JSON", () => {
    expect(() => readListFile("{oops")).toThrow(SyntaxError);
  });

  it("imports in file order and stops at the first failure, keeping what was created", async () => {
    const created: string[] = [];
    const entries = ["a", "b", "c"].map((name) => ({ name, config: sqlite }));
    const run = importEntries(entries, async (e) => {
      if (e.name === "b") throw new Error("Local data database: disk full");
      created.push(e.name);
    });
    await expect(run).rejects.toThrow("Local data database: disk full");
    expect(created).toEqual(["a"]);
  });
});
