import type { BridgeClient } from "../bridge/client";

// Whether an update is available, asking the updater only when no page of this run has
// reported yet. A failed check is ignored: the shell state stays untouched.
export async function updateIndicator(b: BridgeClient): Promise<boolean> {
  const known = await b.invoke("get_app_update_available");
  if (known !== null) return known;
  let found: boolean;
  try {
    found = (await b.updater.check()) !== null;
  } catch {
    return false;
  }
  await b.invoke("set_app_update_available", { available: found }).catch(() => {});
  return found;
}
