// One block per key provider: linked or not, "Quitar" when linked, and a hidden-text field to link
// or replace the key. Shared by a person's keys and the company's providers; the caller does the
// calls and reloads. The typed key is sent once and the field empties.
import { useState } from "react";
import { t } from "../../i18n";
import { localDate } from "./format";
import { KEY_PROVIDERS } from "./providers";
import type { ProviderCredential } from "./records";

export interface ProviderBlocksProps {
  credentials: readonly ProviderCredential[];
  unlinked: string;
  busy: boolean;
  onLink: (provider: string, key: string) => Promise<boolean>;
  onRemove: (provider: string) => void;
}

export function ProviderBlocks({ credentials, unlinked, busy, onLink, onRemove }: ProviderBlocksProps) {
  const [typed, setTyped] = useState<Record<string, string>>({});
  return (
    <div className="cp-blocks">
      {KEY_PROVIDERS.map((p) => {
        const cred = credentials.find((c) => c.provider === p.id);
        const value = typed[p.id] ?? "";
        const fieldId = `cp-key-${p.id}`;
        return (
          <div className="cp-block" key={p.id} data-provider={p.id}>
            <div className="cp-block-head">
              <strong>{p.label}</strong>
              <span className="cp-muted">
                {cred ? t("vinculada {hint} · {date}", { hint: cred.label ?? "", date: localDate(cred.updated_at) }) : unlinked}
              </span>
              {cred && (
                <button type="button" className="btn btn-small" disabled={busy} onClick={() => onRemove(p.id)}>
                  {t("Quitar")}
                  <span className="sr-only"> {p.label}</span>
                </button>
              )}
            </div>
            <div className="cp-row">
              <label className="sr-only" htmlFor={fieldId}>
                {t("API key de {provider}", { provider: p.label })}
              </label>
              <input
                id={fieldId}
                className="input mono cp-grow"
                type="password"
                autoComplete="off"
                placeholder={t("API key ({hint})", { hint: p.hint })}
                value={value}
                onChange={(e) => setTyped((m) => ({ ...m, [p.id]: e.target.value }))}
              />
              <button
                type="button"
                className="btn"
                disabled={busy || value.trim() === ""}
                onClick={() =>
                  void onLink(p.id, value.trim()).then((ok) => {
                    if (ok) setTyped((m) => ({ ...m, [p.id]: "" }));
                  })
                }
              >
                {cred ? t("Reemplazar") : t("Vincular")}
                <span className="sr-only"> {p.label}</span>
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}
