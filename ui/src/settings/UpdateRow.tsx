import { useCallback, useEffect, useState } from "react";
import { checkForUpdate } from "../base/updates";
import { bridge, errorText } from "../bridge/client";
import type { UpdateInfo } from "../bridge/types";
import { showMessage } from "../components/MessageBox";
import { t } from "../i18n";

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
          {/* The shell's reason stays as it came; the sentence around it is the user's language. */}
          <span className="error-text">
            {t(state.what)} {state.error}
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
