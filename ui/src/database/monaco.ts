import * as monaco from "monaco-editor/editor/editor.api";
import "monaco-editor/languages/definitions/sql/register";
import EditorWorker from "monaco-editor/editor/editor.worker?worker";

// Bundled with its worker; nothing is fetched at run time.
(self as unknown as { MonacoEnvironment: monaco.Environment }).MonacoEnvironment = { getWorker: () => new EditorWorker() };

export { monaco };

export interface CompletionWords {
  keywords: readonly string[];
  tables: string[];
  columns: Map<string, string[]>; // table → its columns
}

let words: CompletionWords = { keywords: [], tables: [], columns: new Map() };
let registered = false;

// One provider for the window; the session replaces its words as the schema changes.
export function setCompletionWords(w: CompletionWords): void {
  words = w;
  if (registered) return;
  registered = true;
  monaco.languages.registerCompletionItemProvider("sql", {
    triggerCharacters: ["."],
    provideCompletionItems(model, position) {
      const word = model.getWordUntilPosition(position);
      const range = new monaco.Range(position.lineNumber, word.startColumn, position.lineNumber, word.endColumn);
      const before = model.getLineContent(position.lineNumber).slice(0, word.startColumn - 1);
      const dotted = /([\w$]+)\.$/.exec(before);
      const K = monaco.languages.CompletionItemKind;
      if (dotted) {
        const cols = words.columns.get(dotted[1]) ?? [];
        return { suggestions: cols.map((c) => ({ label: c, kind: K.Field, insertText: c, range })) };
      }
      const allColumns = new Set<string>();
      words.columns.forEach((cs) => cs.forEach((c) => allColumns.add(c)));
      return {
        suggestions: [
          ...words.keywords.map((k) => ({ label: k, kind: K.Keyword, insertText: k, range })),
          ...words.tables.map((tb) => ({ label: tb, kind: K.Class, insertText: tb, range })),
          ...[...allColumns].map((c) => ({ label: c, kind: K.Field, insertText: c, range, sortText: `z${c}` })),
        ],
      };
    },
  });
}
