const utf8 = new TextDecoder();

// The lines of a UTF-8 text held as bytes: where each starts, found by the engine's own byte search.
export type TextLines = { count: number; line: (i: number) => string };
export function textLines(bytes: Uint8Array): TextLines {
  let count = 1;
  for (let at = bytes.indexOf(10); at >= 0; at = bytes.indexOf(10, at + 1)) count++;
  // Offsets past 4 GiB do not fit 32 bits.
  const starts = bytes.length < 2 ** 32 ? new Uint32Array(count + 1) : new Float64Array(count + 1);
  let n = 1;
  for (let at = bytes.indexOf(10); at >= 0; at = bytes.indexOf(10, at + 1)) starts[n++] = at + 1;
  // One past the last line's end, as if a line break followed it.
  starts[count] = bytes.length + 1;
  return { count, line: (i) => utf8.decode(bytes.subarray(starts[i], starts[i + 1] - 1)) };
}
