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

const utf8 = new TextDecoder("utf-8", { fatal: false });
const TWO_32 = 4294967296;

export class Reader {
  private view: DataView;
  private bytes: Uint8Array;
  pos = 0;

  constructor(buffer: ArrayBuffer | Uint8Array) {
    this.bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    this.view = new DataView(this.bytes.buffer, this.bytes.byteOffset, this.bytes.byteLength);
  }

  get done(): boolean {
    return this.pos === this.bytes.length;
  }

  private need(n: number): void {
    if (this.pos + n > this.bytes.length) throw new DecodeError(`result truncated at byte ${this.pos}`);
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
    // Short ASCII texts dominate result sets; building them directly avoids a decoder call per cell.
    if (n < 24) {
      let s = "";
      for (let i = start; i < start + n; i++) {
        const c = this.bytes[i];
        if (c > 127) return utf8.decode(this.bytes.subarray(start, start + n));
        s += String.fromCharCode(c);
      }
      return s;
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
        return this.view.getFloat32(p, true);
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

export function decodeQuery(buffer: ArrayBuffer | Uint8Array): Decoded {
  const r = new Reader(buffer);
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
  const { data, rowCount } = r.rows(columnCount);
  for (let c = columns.length; c < data.length; c++) columns.push({ name: `#${c + 1}`, datatype: "" });
  key(r, "rows_affected");
  const affected = r.value();
  key(r, "duration");
  const duration = r.value();
  r.end();
  return {
    columns,
    data,
    rowCount,
    rowsAffected: affected === null ? null : BigInt(affected as number | bigint),
    duration: typeof duration === "number" ? duration : 0,
  };
}

// `sql_select` answers the bare rows; columns are named by position.
export function decodeSelect(buffer: ArrayBuffer | Uint8Array): Decoded {
  const r = new Reader(buffer);
  const { data, rowCount } = r.rows(0);
  r.end();
  return {
    columns: data.map((_, i) => ({ name: `#${i + 1}`, datatype: "" })),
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
