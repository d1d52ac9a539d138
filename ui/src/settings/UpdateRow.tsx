import { useCallback, useEffect, useState } from "react";
import { checkForUpdate } from "../base/updates";
import { bridge, errorText } from "../bridge/client";
import type { UpdateInfo } from "../bridge/types";
import { showMessage } from "../components/MessageBox";
import { t, type Key } from "../i18n";

// The shell's update failures, by the words they start with.
const REASONS: [RegExp, Key][] = [
  [/^(the request failed: |could not start an HTTP request)/, "update.reason.unreachable"],
  [/^Could not fetch a valid release JSON|field was not set on the updater response$/, "update.reason.badFeed"],
  [/^no update (endpoint|public key) is configured/, "update.reason.notConfigured"],
  [/^the update signature is not valid/, "update.reason.badSignature"],
  [/^the download failed with HTTP/, "update.reason.downloadFailed"],
  [/^the update could not be installed: /, "update.reason.notWritten"],
];

function reasonText(error: string): string {
  const known = REASONS.find(([pattern]) => pattern.test(error));
  return known ? t(known[1]) : error;
}

type State =
  | { s: "loading" }
  | { s: "restart" }
  | { s: "checking" }
  | { s: "current" }
  | { s: "found"; info: UpdateInfo }
  | { s: "installing"; info: UpdateInfo }
  | { s: "failed"; what: "update.checkFailed" | "update.installFailed"; error: string };

export function UpdateRow() {
  const b = bridge();
  const [state, setState] = useState<State>({ s: "loading" });

  const check = useCallback(async () => {
    setState({ s: "checking" });
    try {
      const info = await checkForUpdate(b);
      setState(info ? { s: "found", info } : { s: "current" });
    } catch (e) {
      setState({ s: "failed", what: "update.checkFailed", error: errorText(e) });
    }
  }, [b]);

  useEffect(() => {
    b.invoke("get_wait_app_restart")
      .then((waiting) => (waiting ? setState({ s: "restart" }) : check()))
      .catch(() => check());
  }, [b, check]);

  const restart = () => b.process.restart().catch(() => {});

  const install = async (info: UpdateInfo) => {
    setState({ s: "installing", info });
    try {
      await b.updater.install();
    } catch (e) {
      setState({ s: "failed", what: "update.installFailed", error: errorText(e) });
      return;
    }
    setState({ s: "restart" });
    await b.invoke("set_wait_app_restart").catch(() => {});
    const go = await showMessage({
      title: t("update.installed", { version: info.version }),
      text: t("update.restartNow"),
      buttons: [
        { id: "cancel", label: t("common.cancel") },
        { id: "restart", label: t("update.restart"), primary: true },
      ],
    });
    if (go === "restart") await restart();
  };

  switch (state.s) {
    case "loading":
      return null;
    case "restart":
      return (
        <button className="btn primary" onClick={restart}>
          {t("update.restart")}
        </button>
      );
    case "checking":
      return (
        <span className="muted">
          <span className="spinner" /> {t("update.checking")}
        </span>
      );
    case "current":
      return <span className="ok-text">{t("update.upToDate")}</span>;
    case "failed":
      return (
        <span className="row-inline">
          {/* A reason the shell is known to give is said in the user's language, its own words kept in the
              tooltip; any other stays as it came. */}
          <span className="error-text" title={state.error}>
            {t(state.what)} {reasonText(state.error)}
          </span>
          <button className="btn small" onClick={check}>
            {t("update.retry")}
          </button>
        </span>
      );
    case "found":
    case "installing":
      return (
        <span className="row-inline">
          <span>{t("update.available", { version: state.info.version })}</span>
          <button className="btn primary small" disabled={state.s === "installing"} onClick={() => install(state.info)}>
            {state.s === "installing" ? <span className="spinner" /> : null} {t("update.installNow")}
          </button>
        </span>
      );
  }
}
