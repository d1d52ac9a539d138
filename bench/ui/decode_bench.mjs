// Decodes a 1,000,000-row result in a worker (every value built), side by side with JSON.parse of the same
// rows in a worker, interleaved; reports the lazy index (what the results worker does) apart, and the time
// until the first screen of rows reaches the page's thread.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";

const [, , storeModule, decodeModule, binPath, jsonPath] = process.argv;

const workerCode = `
  import { parentPort } from "node:worker_threads";
  const store = await import(${JSON.stringify(pathToFileURL(storeModule).href)});
  const decode = await import(${JSON.stringify(pathToFileURL(decodeModule).href)});
  parentPort.on("message", async (m) => {
    const t0 = performance.now();
    if (m.op === "full") {
      const d = decode.decodeQuery(m.buffer);
      const decodeMs = performance.now() - t0;
      parentPort.postMessage({ decodeMs, rows: d.rowCount, first: d.data.map((c) => c.slice(0, 50)) });
    } else if (m.op === "index") {
      const s = store.load(m.buffer, "query");
      const decodeMs = performance.now() - t0;
      const first = await store.rows(s.id, 0, 50);
      parentPort.postMessage({ decodeMs, rows: s.rowCount, first });
      store.drop(s.id);
    } else {
      const text = new TextDecoder().decode(m.buffer);
      const v = JSON.parse(text);
      const decodeMs = performance.now() - t0;
      parentPort.postMessage({ decodeMs, rows: v.rows.length, first: v.rows.slice(0, 50) });
    }
  });
`;

function runIn(worker, op, buffer) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    worker.once("message", (m) => resolve({ ...m, firstRowsMs: performance.now() - t0 }));
    worker.postMessage({ op, buffer }, [buffer]);
  });
}

const worker = new Worker(new URL(`data:text/javascript,${encodeURIComponent(workerCode)}`));
const fresh = (p) => {
  const b = readFileSync(p);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength);
};

const rounds = 5;
const bin = [];
const json = [];
const index = [];
for (let i = 0; i < rounds; i++) {
  bin.push(await runIn(worker, "full", fresh(binPath)));
  json.push(await runIn(worker, "json", fresh(jsonPath)));
  index.push(await runIn(worker, "index", fresh(binPath)));
}
await worker.terminate();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const b = median(bin.map((r) => r.decodeMs));
const j = median(json.map((r) => r.decodeMs));
console.log(`rows: ${bin[0].rows} × 5 columns (median of ${rounds})`);
console.log(`compact, every value built:  ${b.toFixed(1)} ms`);
console.log(`JSON.parse of the same rows: ${j.toFixed(1)} ms`);
console.log(`ratio JSON.parse / full compact decode: ${(j / b).toFixed(2)}×`);
const x = median(index.map((r) => r.decodeMs));
console.log(`lazy index (the results worker): ${x.toFixed(1)} ms; first rows on the page thread after ${median(index.map((r) => r.firstRowsMs)).toFixed(1)} ms`);
