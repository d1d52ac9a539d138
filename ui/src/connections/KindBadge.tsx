import { kindInfo } from "./kinds";

// Dark text on light brand colours keeps the letters readable.
function textOn(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  return 0.299 * r + 0.587 * g + 0.114 * b > 160 ? "#1d2129" : "#ffffff";
}

export function KindBadge({ kind, size = 28 }: { kind: string; size?: number }) {
  const info = kindInfo(kind);
  const color = info?.color ?? "#667085";
  return (
    <span
      className="kind-badge"
      style={{ width: size, height: size, fontSize: size * 0.38, background: color, color: textOn(color), borderRadius: size * 0.22 }}
      aria-hidden
    >
      {info?.abbr ?? kind.slice(0, 2)}
    </span>
  );
}
