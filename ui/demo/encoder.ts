// A writer of the compact result encoding for fakes and benchmarks, checked against the core's
// own bytes in decode.test.ts.
export type Value = null | boolean | number | bigint | string | Uint8Array | Value[] | { [k: string]: Value } | { f32: number };

export class Writer {
  private buf = new Uint8Array(1 << 16);
  private view = new DataView(this.buf.buffer);
  len = 0;

  private room(n: number) {
    if (this.len + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.len + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.len));
    this.buf = next;
    this.view = new DataView(next.buffer);
  }

  byte(b: number) {
    this.room(1);
    this.buf[this.len++] = b;
  }

  header(base: number, n: number) {
    this.room(5);
    if (n < 256) {
      this.buf[this.len++] = base;
      this.buf[this.len++] = n;
    } else if (n < 65536) {
      this.buf[this.len++] = base + 1;
      this.view.setUint16(this.len, n, true);
      this.len += 2;
    } else {
      this.buf[this.len++] = base + 2;
      this.view.setUint32(this.len, n, true);
      this.len += 4;
    }
  }

  bytes(base: number, b: Uint8Array) {
    this.header(base, b.length);
    this.room(b.length);
    this.buf.set(b, this.len);
    this.len += b.length;
  }

  str(s: string) {
    this.bytes(13, new TextEncoder().encode(s));
  }

  u32(n: number) {
    this.room(5);
    this.buf[this.len++] = 8;
    this.view.setUint32(this.len, n, true);
    this.len += 4;
  }

  // Integers as the smallest signed tag among 32 and 64 bits, other numbers as binary64.
  value(v: Value) {
    if (v === null) return this.byte(0);
    if (v === true) return this.byte(1);
    if (v === false) return this.byte(2);
    if (typeof v === "string") return this.str(v);
    if (v instanceof Uint8Array) return this.bytes(16, v);
    if (Array.isArray(v)) {
      this.header(19, v.length);
      v.forEach((x) => this.value(x));
      return;
    }
    this.room(9);
    if (typeof v === "bigint") {
      this.buf[this.len++] = v < 0n ? 10 : 11;
      if (v < 0n) this.view.setBigInt64(this.len, v, true);
      else this.view.setBigUint64(this.len, v, true);
      this.len += 8;
      return;
    }
    if (typeof v === "number") {
      if (Number.isInteger(v) && v >= -2147483648 && v <= 2147483647) {
        this.buf[this.len++] = 7;
        this.view.setInt32(this.len, v, true);
        this.len += 4;
      } else {
        this.buf[this.len++] = 12;
        this.view.setFloat64(this.len, v, true);
        this.len += 8;
      }
      return;
    }
    const entries = Object.entries(v);
    // A single-entry { f32 } is a 32-bit float, the way the core sends REAL and FLOAT columns.
    if (entries.length === 1 && entries[0][0] === "f32" && typeof entries[0][1] === "number") {
      this.buf[this.len++] = 9;
      this.view.setFloat32(this.len, entries[0][1], true);
      this.len += 4;
      return;
    }
    this.header(22, entries.length);
    for (const [k, x] of entries) {
      this.str(k);
      this.value(x);
    }
  }

  done(): ArrayBuffer {
    return this.buf.slice(0, this.len).buffer;
  }
}

export function queryDoc(columns: [string, string][], rows: Value[][], rowsAffected: bigint | null = null, duration = 0): ArrayBuffer {
  const w = new Writer();
  w.header(22, 4);
  w.str("columns");
  w.header(19, columns.length);
  for (const [name, type] of columns) {
    w.header(22, 2);
    w.str("name");
    w.str(name);
    w.str("datatype");
    w.str(type);
  }
  w.str("rows");
  w.header(19, rows.length);
  rows.forEach((r) => w.value(r));
  w.str("rows_affected");
  w.value(rowsAffected === null ? null : BigInt.asUintN(64, rowsAffected) === rowsAffected ? rowsAffected : null);
  w.str("duration");
  w.u32(duration);
  return w.done();
}

export function selectDoc(rows: Value[][]): ArrayBuffer {
  const w = new Writer();
  w.header(19, rows.length);
  rows.forEach((r) => w.value(r));
  return w.done();
}
