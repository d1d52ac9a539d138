import { useEffect, useState } from "react";
import { EV } from "../base/events";
import { readBytesFormat, readFormatTableNumber } from "../base/prefs";
import { bridge } from "../bridge/client";
import { loadRules, type TransformRule } from "../settings/transformRules";
import type { DisplayOptions } from "./results/format";

const read = (): DisplayOptions => ({ bytes: readBytesFormat(), groupNumbers: readFormatTableNumber() });

// Bytes format, number grouping and column transforms, kept current by the settings window's events.
export function useDisplay(): { display: DisplayOptions; rules: TransformRule[] } {
  const [display, setDisplay] = useState(read);
  const [rules, setRules] = useState<TransformRule[]>([]);
  useEffect(() => {
    const b = bridge();
    const reloadRules = () => loadRules(b).then(setRules, () => setRules([]));
    reloadRules();
    const offs = [
      b.listen(EV.refreshBytesFormat, () => setDisplay(read())),
      b.listen(EV.refreshTranslation, () => setDisplay(read())),
      b.listen(EV.refreshTransformRules, reloadRules),
    ];
    return () => offs.forEach((f) => f());
  }, []);
  return { display, rules };
}
