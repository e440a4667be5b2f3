// Behaviour instructions and skills pushed to a member's machine.
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import type { Person, Skill } from "../admin/records";
import { message, useAction } from "../admin/useAction";

/** What "Guardar e instalar" sends: blank instructions are null; half-filled skills are left out. */
export function directivesToSave(instructions: string, skills: readonly Skill[]) {
  return {
    instructions: instructions.trim() === "" ? null : instructions.trim(),
    skills: skills.filter((s) => s.name.trim() !== "" && s.content.trim() !== ""),
  };
}

export function SkillsModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const [loaded, setLoaded] = useState(false);
  const [instructions, setInstructions] = useState("");
  const [skills, setSkills] = useState<Skill[]>([]);
  const { busy, run } = useAction();

  useEffect(() => {
    let live = true;
    client.directives(person.id).then(
      (d) => {
        if (!live) return;
        setInstructions(typeof d.instructions === "string" ? d.instructions : "");
        setSkills(Array.isArray(d.skills) ? d.skills.map((s) => ({ name: String(s?.name ?? ""), content: String(s?.content ?? "") })) : []);
        setLoaded(true);
      },
      (e: unknown) => {
        if (!live) return;
        showToast(message(e), "err");
        setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, [client, person.id]);

  const edit = (i: number, patch: Partial<Skill>) => setSkills((list) => list.map((s, j) => (j === i ? { ...s, ...patch } : s)));
  const save = () =>
    void run(async () => {
      const answer = await client.saveDirectives(person.id, directivesToSave(instructions, skills));
      if (answer?.note) showToast(answer.note);
      onClose();
    });

  return (
    <Modal title={t("Skills e instrucciones — {name}", { name: person.name ?? "" })} onDismiss={busy ? undefined : onClose} wide testId="skills-modal">
      <p className="modal-sub">{t("Se instalan en su equipo solas (≤60s) y aplican a todo su trabajo con Kelo.")}</p>
      {!loaded ? (
        <p className="cp-muted" role="status">
          {t("Cargando…")}
        </p>
      ) : (
        <>
          <label className="field">
            <span>{t("Instrucciones de comportamiento")}</span>
            <textarea
              rows={5}
              value={instructions}
              onChange={(e) => setInstructions(e.target.value)}
              placeholder={t(
                "ej. Siempre escribe los commits en inglés. Nunca despliegues a producción sin avisar. Usa el estilo de código del repo X…",
              )}
            />
          </label>
          {skills.map((s, i) => (
            <div className="cp-block" key={i} data-testid="skill-block">
              <div className="cp-row">
                <input
                  className="input cp-grow"
                  aria-label={t("Nombre de la skill (ej. reporte-semanal)")}
                  placeholder={t("Nombre de la skill (ej. reporte-semanal)")}
                  value={s.name}
                  onChange={(e) => edit(i, { name: e.target.value })}
                />
                <button type="button" className="btn" onClick={() => setSkills((list) => list.filter((_, j) => j !== i))}>
                  {t("Quitar")}
                </button>
              </div>
              <textarea
                className="input mono cp-wide-input"
                rows={4}
                aria-label={t("Qué debe saber hacer y cómo (pasos, formato, ejemplos)…")}
                placeholder={t("Qué debe saber hacer y cómo (pasos, formato, ejemplos)…")}
                value={s.content}
                onChange={(e) => edit(i, { content: e.target.value })}
              />
            </div>
          ))}
          <button type="button" className="btn" onClick={() => setSkills((list) => [...list, { name: "", content: "" }])}>
            {t("+ Agregar skill")}
          </button>
        </>
      )}
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={save} disabled={!loaded || busy}>
          {busy ? t("Guardando…") : t("Guardar e instalar")}
        </button>
      </div>
    </Modal>
  );
}
