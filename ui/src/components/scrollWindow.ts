// WebKit stops laying out elements taller than about 33 million pixels; past this height a list's scroll
// range is scaled and its rows are placed relative to the view.
const MAX_BODY = 15_000_000;

// The rows [first, last) a list of `count` rows of `rowHeight` pixels draws when its body is scrolled to `top`
// and `height` pixels of it show (with `overscan` rows either side), the height of its scroll range, and
// `shift`, what to add to a row's own offset (count × rowHeight) to place it: 0 unless the range is scaled.
// At the end of the range the last row ends at the bottom of the view.
export function scrollWindow(count: number, rowHeight: number, top: number, height: number, overscan: number) {
  const full = count * rowHeight;
  const body = Math.min(full, MAX_BODY);
  const ratio = body > height && full > body ? (full - height) / (body - height) : 1;
  // A view scrolled past the end (rounding, a moment's stale height) still ends at the last row.
  const logicalTop = Math.max(0, Math.min(top * ratio, full - height));
  return {
    body,
    ratio,
    shift: top - logicalTop,
    first: Math.max(0, Math.floor(logicalTop / rowHeight) - overscan),
    last: Math.min(count, Math.ceil((logicalTop + height) / rowHeight) + overscan),
  };
}
