import { useEffect, useState } from "react";
import { EV, PRODUCT } from "../base/events";
import { LANGUAGES, readZoom, setItem, stepZoom, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP, type Language } from "../base/prefs";
import { bridge } from "../bridge/client";
import type { Theme } from "../bridge/types";
import { LINKS, openLink } from "../components/links";
import { setZoom as applyZoom, ZOOM_CHANGED } from "../components/page";
import { LANGUAGE_NAMES, t, translationState } from "../i18n";
import { Row, Section } from "./layout";
import { UpdateRow } from "./UpdateRow";

const THEMES: Theme[] = ["auto", "light", "dark"];

export function GeneralTab() {
  const b = bridge();
  const [theme, setTheme] = useState<Theme | null>(null);
  const [zoom, setZoom] = useState(readZoom);
  // Ctrl+= / Ctrl+- / Ctrl+0 change it too, in this window or another.
  useEffect(() => {
    const reread = () => setZoom(readZoom());
    window.addEventListener(ZOOM_CHANGED, reread);
    window.addEventListener("storage", reread);
    return () => {
      window.removeEventListener(ZOOM_CHANGED, reread);
      window.removeEventListener("storage", reread);
    };
  }, []);
  const [version, setVersion] = useState("");
  const language = translationState().language;

  useEffect(() => {
    b.invoke("get_theme").then(setTheme, () => {});
    b.app.version().then(setVersion, () => {});
  }, [b]);

  const pickTheme = (th: Theme) => {
    setTheme(th);
    b.invoke("set_theme", { theme: th }).catch(() => {});
  };

  const changeLanguage = (l: Language) => {
    setItem("language", l);
    b.emit(EV.refreshTranslation).catch(() => {});
  };

  const changeZoom = (delta: number) => {
    const z = stepZoom(zoom, delta);
    setZoom(z);
    applyZoom(z);
  };

  return (
    <>
      <Section title={t("general.appearance")}>
        <div className="theme-buttons">
          {THEMES.map((th) => (
            <button
              key={th}
              className={`theme-button ${th}${theme === th ? " on" : ""}`}
              aria-pressed={theme === th}
              onClick={() => pickTheme(th)}
            >
              <span className="theme-preview" />
              {t(`theme.${th}`)}
            </button>
          ))}
        </div>
      </Section>
      <Section title={t("general.display")}>
        <Row label={t("general.language")}>
          <select className="select narrow" value={language} onChange={(e) => changeLanguage(e.target.value as Language)}>
            {LANGUAGES.map((l) => (
              <option key={l} value={l}>
                {LANGUAGE_NAMES[l]}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t("general.zoom")}>
          <span className="row-inline">
            <button
              className="btn icon"
              aria-label={t("general.zoomOut")}
              disabled={zoom <= ZOOM_MIN}
              onClick={() => changeZoom(-ZOOM_STEP)}
            >
              −
            </button>
            <span className="zoom-value">{zoom}%</span>
            <button className="btn icon" aria-label={t("general.zoomIn")} disabled={zoom >= ZOOM_MAX} onClick={() => changeZoom(ZOOM_STEP)}>
              +
            </button>
          </span>
        </Row>
      </Section>
      <Section title={t("general.update")}>
        <Row label={t("general.version")}>
          <UpdateRow />
        </Row>
      </Section>
      <Section title={t("general.about")}>
        <p className="about-line">
          {PRODUCT} v{version}
        </p>
        <p className="links">
          {LINKS.map((l) => (
            <button key={l.key} className="link" onClick={() => openLink(l.url)}>
              {t(l.key)}
            </button>
          ))}
        </p>
      </Section>
    </>
  );
}
