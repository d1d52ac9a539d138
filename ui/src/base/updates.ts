import type { BridgeClient } from "../bridge/client";
import type { UpdateInfo } from "../bridge/types";

// Asks the updater and records in the shell state whether an update is available; a failed
// check throws and leaves that state untouched.
export async function checkForUpdate(b: BridgeClient): Promise<UpdateInfo | null> {
  const info = await b.updater.check();
  await b.invoke("set_app_update_available", { available: info !== null }).catch(() => {});
  return info;
}

// Whether an update is available, asking the updater only when no page of this run has
// reported yet. A failed check is ignored: the shell state stays untouched.
export async function updateIndicator(b: BridgeClient): Promise<boolean> {
  const known = await b.invoke("get_app_update_available");
  if (known !== null) return known;
  try {
    return (await checkForUpdate(b)) !== null;
  } catch {
    return false;
  }
}
