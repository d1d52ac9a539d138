import { useEffect, useMemo, useState } from "react";
import { EV } from "../base/events";
import { readBytesFormat } from "../base/prefs";
import { bridge } from "../bridge/client";
import { useTranslation } from "../i18n";
import { loadRules, type TransformRule } from "../base/transformRules";
import type { DisplayOptions } from "./results/format";

// Bytes format, number grouping and column transforms, kept current by the settings window's events.
export function useDisplay(): { display: DisplayOptions; rules: TransformRule[] } {
  const [bytes, setBytes] = useState(readBytesFormat);
  const { formatTableNumber: groupNumbers, language: locale } = useTranslation();
  const [rules, setRules] = useState<TransformRule[]>([]);
  useEffect(() => {
    const b = bridge();
    // Rules read again as they were keep the grid as it is (no second drawing of its rows).
    const keep = (next: TransformRule[]) => setRules((now) => (JSON.stringify(now) === JSON.stringify(next) ? now : next));
    const reloadRules = () => loadRules(b).then(keep, () => keep([]));
    reloadRules();
    const offs = [b.listen(EV.refreshBytesFormat, () => setBytes(readBytesFormat())), b.listen(EV.refreshTransformRules, reloadRules)];
    return () => offs.forEach((f) => f());
  }, []);
  const display = useMemo<DisplayOptions>(() => ({ bytes, groupNumbers, locale }), [bytes, groupNumbers, locale]);
  return { display, rules };
}
