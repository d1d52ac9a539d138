// Reader of the compact result encoding the core answers `sql_query` and `sql_select` with.
// Runs in the results worker; every length is checked against the buffer before it is used,
// so a truncated or corrupt reply fails with DecodeError instead of reading garbage.

export type Cell = null | boolean | number | bigint | string | Uint8Array | Cell[] | { [key: string]: Cell };

export interface Column {
  name: string;
  datatype: string;
}

// Cells are kept per column: one array per column, all of `rowCount` length.
export interface Decoded {
  columns: Column[];
  data: Cell[][];
  rowCount: number;
  rowsAffected: bigint | null;
  duration: number;
}

export class DecodeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "DecodeError";
  }
}

// Thrown when a reply still arriving has not yet come as far as the reader needs.
export class NeedMore extends Error {}

export const utf8 = new TextDecoder("utf-8", { fatal: false });
// Payload sizes of the fixed-width tags 0 to 12.
const FIXED = [0, 0, 0, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8];
const TWO_32 = 4294967296;

// A 32-bit float as the number with the fewest digits that reads back as the same float: the server shows
// 3.14159 for a REAL, which widened to 64 bits would show as 3.141590118408203 and be written back so.
export function shortestFloat32(x: number): number {
  if (!Number.isFinite(x) || x === 0) return x;
  for (let digits = 1; digits < 9; digits++) {
    const n = Number(x.toPrecision(digits));
    if (Math.fround(n) === x) return n;
  }
  return Number(x.toPrecision(9));
}

export class Reader {
  private view: DataView;
  readonly bytes: Uint8Array;
  pos = 0;
  // How many bytes have arrived; reading past it throws NeedMore, past the end DecodeError.
  limit: number;

  constructor(buffer: ArrayBuffer | Uint8Array) {
    this.bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    this.view = new DataView(this.bytes.buffer, this.bytes.byteOffset, this.bytes.byteLength);
    this.limit = this.bytes.length;
  }

  get size(): number {
    return this.bytes.length;
  }

  get done(): boolean {
    return this.pos === this.bytes.length;
  }

  private need(n: number): void {
    if (this.pos + n > this.limit) {
      if (this.pos + n <= this.bytes.length) throw new NeedMore();
      throw new DecodeError(`result truncated at byte ${this.pos}`);
    }
  }

  private tag(): number {
    this.need(1);
    return this.bytes[this.pos++];
  }

  // Length field of the family whose short tag is `base`; `t` is the tag already read.
  private length(t: number, base: number): number {
    const p = this.pos;
    switch (t - base) {
      case 0:
        this.need(1);
        this.pos += 1;
        return this.bytes[p];
      case 1:
        this.need(2);
        this.pos += 2;
        return this.view.getUint16(p, true);
      default:
        this.need(4);
        this.pos += 4;
        return this.view.getUint32(p, true);
    }
  }

  private text(n: number): string {
    this.need(n);
    const start = this.pos;
    this.pos += n;
    // Short ASCII texts dominate result sets; building them from char codes avoids a decoder
    // call per cell (and, unlike appending char by char, leaves no rope of partial strings).
    if (n < 64) {
      const b = this.bytes;
      let ascii = true;
      for (let i = start; i < start + n; i++) if (b[i] > 127) ascii = false;
      if (ascii) return String.fromCharCode.apply(null, b.subarray(start, start + n) as unknown as number[]);
    }
    return utf8.decode(this.bytes.subarray(start, start + n));
  }

  // Whole numbers beyond 2^53 become BigInt so that no digit is lost; smaller ones stay numbers.
  private int64(signed: boolean): number | bigint {
    this.need(8);
    const lo = this.view.getUint32(this.pos, true);
    const hi = signed ? this.view.getInt32(this.pos + 4, true) : this.view.getUint32(this.pos + 4, true);
    const p = this.pos;
    this.pos += 8;
    if (hi >= -0x200000 && hi < 0x200000) return hi * TWO_32 + lo;
    return signed ? this.view.getBigInt64(p, true) : this.view.getBigUint64(p, true);
  }

  count(base: number, what: string): number {
    const t = this.tag();
    if (t < base || t > base + 2) throw new DecodeError(`expected ${what} at byte ${this.pos - 1}, found tag ${t}`);
    return this.length(t, base);
  }

  string(): string {
    return this.text(this.count(13, "text"));
  }

  value(): Cell {
    const t = this.tag();
    const p = this.pos;
    switch (t) {
      case 0:
        return null;
      case 1:
        return true;
      case 2:
        return false;
      case 3:
        this.need(1);
        this.pos += 1;
        return this.view.getInt8(p);
      case 4:
        this.need(1);
        this.pos += 1;
        return this.bytes[p];
      case 5:
        this.need(2);
        this.pos += 2;
        return this.view.getInt16(p, true);
      case 6:
        this.need(2);
        this.pos += 2;
        return this.view.getUint16(p, true);
      case 7:
        this.need(4);
        this.pos += 4;
        return this.view.getInt32(p, true);
      case 8:
        this.need(4);
        this.pos += 4;
        return this.view.getUint32(p, true);
      case 9:
        this.need(4);
        this.pos += 4;
        return shortestFloat32(this.view.getFloat32(p, true));
      case 10:
        return this.int64(true);
      case 11:
        return this.int64(false);
      case 12:
        this.need(8);
        this.pos += 8;
        return this.view.getFloat64(p, true);
      case 13:
      case 14:
      case 15:
        return this.text(this.length(t, 13));
      case 16:
      case 17:
      case 18: {
        const n = this.length(t, 16);
        this.need(n);
        const out = this.bytes.slice(this.pos, this.pos + n);
        this.pos += n;
        return out;
      }
      case 19:
      case 20:
      case 21: {
        const n = this.length(t, 19);
        this.need(n); // every item takes at least one byte
        const out: Cell[] = new Array(n);
        for (let i = 0; i < n; i++) out[i] = this.value();
        return out;
      }
      case 22:
      case 23:
      case 24: {
        const n = this.length(t, 22);
        this.need(n * 2);
        const out: { [key: string]: Cell } = Object.create(null);
        for (let i = 0; i < n; i++) {
          const k = this.string();
          out[k] = this.value();
        }
        return out;
      }
      default:
        throw new DecodeError(`unknown tag ${t} at byte ${p - 1}`);
    }
  }

  // Steps over one item without building it; the index pass uses only this.
  skip(): void {
    const t = this.tag();
    if (t <= 2) return;
    if (t <= 12) {
      const n = FIXED[t];
      this.need(n);
      this.pos += n;
      return;
    }
    if (t <= 18) {
      const n = this.length(t, t <= 15 ? 13 : 16);
      this.need(n);
      this.pos += n;
      return;
    }
    if (t <= 21) {
      const n = this.length(t, 19);
      this.need(n);
      for (let i = 0; i < n; i++) this.skip();
      return;
    }
    if (t <= 24) {
      const n = this.length(t, 22);
      this.need(n * 2);
      for (let i = 0; i < n; i++) {
        this.skip();
        this.skip();
      }
      return;
    }
    throw new DecodeError(`unknown tag ${t} at byte ${this.pos - 1}`);
  }

  // Reads the rows array into per-column arrays. Rows shorter than the widest are padded with null.
  rows(columnCount: number): { data: Cell[][]; rowCount: number } {
    const rowCount = this.count(19, "rows");
    this.need(rowCount);
    const data: Cell[][] = [];
    for (let c = 0; c < columnCount; c++) data.push(new Array(rowCount).fill(null));
    for (let r = 0; r < rowCount; r++) {
      const n = this.count(19, "row");
      for (let c = 0; c < n; c++) {
        if (c === data.length) data.push(new Array(rowCount).fill(null));
        data[c][r] = this.value();
      }
    }
    return { data, rowCount };
  }

  end(): void {
    if (!this.done) throw new DecodeError(`unexpected bytes after the result at byte ${this.pos}`);
  }
}

function key(r: Reader, expected: string): void {
  const k = r.string();
  if (k !== expected) throw new DecodeError(`expected "${expected}", found "${k}"`);
}

function readColumns(r: Reader): Column[] {
  if (r.count(22, "map") !== 4) throw new DecodeError("a query result has four entries");
  key(r, "columns");
  const columnCount = r.count(19, "columns");
  const columns: Column[] = [];
  for (let i = 0; i < columnCount; i++) {
    if (r.count(22, "column") !== 2) throw new DecodeError("a column has two entries");
    key(r, "name");
    const name = r.string();
    key(r, "datatype");
    columns.push({ name, datatype: r.string() });
  }
  key(r, "rows");
  return columns;
}

function readTail(r: Reader): { rowsAffected: bigint | null; duration: number } {
  key(r, "rows_affected");
  const affected = r.value();
  key(r, "duration");
  const duration = r.value();
  r.end();
  return {
    rowsAffected: affected === null ? null : BigInt(affected as number | bigint),
    duration: typeof duration === "number" ? duration : 0,
  };
}

const positional = (columns: Column[], count: number) => {
  for (let c = columns.length; c < count; c++) columns.push({ name: `#${c + 1}`, datatype: "" });
  return columns;
};

export function decodeQuery(buffer: ArrayBuffer | Uint8Array): Decoded {
  const r = new Reader(buffer);
  const columns = readColumns(r);
  const { data, rowCount } = r.rows(columns.length);
  return { columns: positional(columns, data.length), data, rowCount, ...readTail(r) };
}

// A result checked and indexed but not built: cells are read from the bytes when asked for,
// so a million rows cost one pass over the bytes and one array of where each row starts.
export interface Indexed {
  columns: Column[];
  rowStarts: Uint32Array;
  rowCount: number;
  rowsAffected: bigint | null;
  duration: number;
  reader: Reader;
}

// Indexes a reply while it arrives: each advance() goes as far as the bytes that have come allow, so the
// first rows can be shown before the rest is there. The byte offset of every row (its cells are found by
// stepping over the ones before): one word a row, not one a cell, for fresh memory is slow to fill.
export class Indexer implements Indexed {
  columns: Column[] = [];
  rowStarts = new Uint32Array(0);
  private width = 0; // the most cells a row has had
  rowCount = 0;
  rowsAffected: bigint | null = null;
  duration = 0;
  readonly reader: Reader; // reads cells of indexed rows
  private scan: Reader; // the indexing pass, which stops where the bytes that have come end
  indexed = 0; // rows indexed so far
  headRead = false; // columns and row count known
  done = false;
  private named = 0; // columns named by the reply; wider rows add positional ones

  constructor(
    buffer: ArrayBuffer | Uint8Array,
    private kind: "query" | "select",
  ) {
    this.reader = new Reader(buffer);
    this.scan = new Reader(buffer);
  }

  advance(available: number): void {
    const r = this.scan;
    r.limit = available;
    let at = r.pos;
    try {
      if (!this.headRead) {
        this.columns = this.kind === "query" ? readColumns(r) : [];
        this.named = this.columns.length;
        const rowCount = r.count(19, "rows");
        // Every row takes at least one byte.
        if (r.pos + rowCount > r.size) throw new DecodeError(`result truncated at byte ${r.pos}`);
        this.rowCount = rowCount;
        this.rowStarts = new Uint32Array(rowCount);
        this.width = this.columns.length;
        this.headRead = true;
        at = r.pos;
      }
      while (this.indexed < this.rowCount) {
        r.pos = this.indexFast(r.pos, Math.min(available, r.size));
        at = r.pos;
        if (this.indexed < this.rowCount) {
          // A row the fast pass leaves: nested values, a bad tag, or bytes still to come.
          this.indexRow(r);
          at = r.pos;
        }
      }
      if (this.kind === "query") Object.assign(this, readTail(r));
      else r.end();
      positional(this.columns, this.width);
      this.done = true;
    } catch (e) {
      if (!(e instanceof NeedMore)) throw e;
      r.pos = at;
      positional(this.columns, Math.max(this.named, this.width));
    }
  }

  // Indexes whole rows of scalar cells from byte `p` on, as long as they end before `limit`; returns where
  // it stopped. Everything else is left to indexRow(), which checks and reports as the reader does. The
  // loop reads the bytes directly: a million rows go through it on every large result.
  private indexFast(p: number, limit: number): number {
    const b = this.scan.bytes;
    const starts = this.rowStarts;
    const rows = this.rowCount;
    let row = this.indexed;
    for (; row < rows; row++) {
      const start = p;
      if (p + 2 > limit || b[p] !== 19) break; // rows of up to 255 cells
      const n = b[p + 1];
      if (n > this.width) break;
      p += 2;
      let c = 0;
      for (; c < n; c++) {
        if (p >= limit) break;
        const t = b[p];
        let end: number;
        if (t <= 12) end = p + 1 + FIXED[t];
        else if (t <= 18) {
          // A length of 1, 2 or 4 bytes, then the payload.
          const w = (t - 13) % 3;
          const head = p + 2 + w + (w >> 1);
          if (head > limit) break;
          if (w === 0) end = head + b[p + 1];
          else if (w === 1) end = head + (b[p + 1] | (b[p + 2] << 8));
          else end = head + ((b[p + 1] | (b[p + 2] << 8) | (b[p + 3] << 16) | (b[p + 4] << 24)) >>> 0);
        } else break;
        if (end > limit) break;
        p = end;
      }
      if (c < n) {
        p = start;
        break;
      }
      starts[row] = start;
    }
    this.indexed = row;
    return p;
  }

  // One row through the reader: throws NeedMore when its bytes have not all come, DecodeError when damaged.
  private indexRow(r: Reader): void {
    const start = r.pos;
    const n = r.count(19, "row");
    for (let c = 0; c < n; c++) r.skip();
    this.rowStarts[this.indexed++] = start;
    this.width = Math.max(this.width, n);
  }
}

export function indexResult(buffer: ArrayBuffer | Uint8Array, kind: "query" | "select"): Indexed {
  const x = new Indexer(buffer, kind);
  x.advance(x.reader.size);
  return x;
}

// Cells past a short row's end are null.
export const cellOf = (x: Indexed, column: number, row: number): Cell => {
  const r = x.reader;
  r.pos = x.rowStarts[row];
  if (column >= r.count(19, "row")) return null;
  for (let c = 0; c < column; c++) r.skip();
  return r.value();
};

// `sql_select` answers the bare rows; columns are named by position.
export function decodeSelect(buffer: ArrayBuffer | Uint8Array): Decoded {
  const r = new Reader(buffer);
  const { data, rowCount } = r.rows(0);
  r.end();
  return {
    columns: positional([], data.length),
    data,
    rowCount,
    rowsAffected: null,
    duration: 0,
  };
}

// Row-major view of a select reply, for the catalog queries that read a handful of rows.
export function selectRows(buffer: ArrayBuffer | Uint8Array): Cell[][] {
  const d = decodeSelect(buffer);
  const out: Cell[][] = [];
  for (let r = 0; r < d.rowCount; r++) out.push(d.data.map((col) => col[r]));
  return out;
}
