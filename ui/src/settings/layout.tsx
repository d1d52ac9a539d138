import type { ReactNode } from "react";

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section className="settings-section">
      <div className="section-head">
        <h3>{title}</h3>
        {actions}
      </div>
      {children}
    </section>
  );
}

export function Row({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <div className="settings-row">
      <div className="settings-label">
        {label}
        {hint && <div className="muted hint">{hint}</div>}
      </div>
      <div className="settings-control">{children}</div>
    </div>
  );
}
