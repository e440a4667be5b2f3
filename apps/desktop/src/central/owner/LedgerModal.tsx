// A movement of a prepaid company's balance. Only an adjustment may take balance away.
import { useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { money } from "../admin/format";
import type { Company } from "../admin/records";
import { useAction } from "../admin/useAction";

export type LedgerKind = "compra" | "regalo" | "ajuste";

/** Whether "Aplicar" may send this amount for this kind. */
export function ledgerAllowed(kind: LedgerKind, amount: string): boolean {
  if (amount.trim() === "") return false;
  const n = Number(amount);
  if (!Number.isFinite(n) || n === 0) return false;
  return kind === "ajuste" || n > 0;
}

export function LedgerModal({ client, company, onClose }: { client: AdminClient; company: Company; onClose: () => void }) {
  const [kind, setKind] = useState<LedgerKind>("compra");
  const [amount, setAmount] = useState("10");
  const { busy, run } = useAction();
  const apply = () =>
    void run(async () => {
      const answer = await client.ledger(company.id, kind, Number(amount));
      showToast(t("Saldo: {balance}", { balance: money(answer.balance) }));
      onClose();
    });
  return (
    <Modal title={t("Saldo de {name}", { name: company.name ?? "" })} onDismiss={busy ? undefined : onClose} testId="ledger-modal">
      <p className="modal-sub">
        {t("Saldo actual: {balance}. Todo queda en el ledger (append-only, auditado).", { balance: money(company.balance) })}
      </p>
      <fieldset className="cp-fieldset">
        <legend>{t("Movimiento")}</legend>
        <div className="switch">
          {(["compra", "regalo", "ajuste"] as const).map((k) => (
            <button key={k} type="button" className={kind === k ? "btn btn-small btn-on" : "btn btn-small btn-ghost"} aria-pressed={kind === k} onClick={() => setKind(k)}>
              {k}
            </button>
          ))}
        </div>
      </fieldset>
      <label className="field">
        <span>{kind === "ajuste" ? t("Monto USD (negativo permite descontar)") : t("Monto USD")}</span>
        <input type="number" step="any" value={amount} onChange={(e) => setAmount(e.target.value)} data-testid="ledger-amount" />
      </label>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={apply} disabled={busy || !ledgerAllowed(kind, amount)}>
          {t("Aplicar")}
        </button>
      </div>
    </Modal>
  );
}
