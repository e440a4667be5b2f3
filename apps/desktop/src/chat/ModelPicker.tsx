// The composer's model chip and its popover: a list box of models and, when the model has
// efforts, a slider for the effort. The choice applies to sessions made from now on.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { t } from "../i18n";
import type { ModelEntry } from "../kernel/records";
import { CheckIcon } from "../ui/icons";
import { effortName } from "./format";
import { AUTO, effortOptions, modelForKey, modelLabel, modelOptions, offeredModels, type Choice } from "./picker";

interface Props {
  models: readonly ModelEntry[];
  choice: Choice;
  onModel: (model: string) => void;
  onEffort: (effort: string) => void;
}

export function ModelPicker({ models, choice, onModel, onEffort }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const efforts = effortOptions(choice.model, models);
  const options = modelOptions(models);
  const offered = offeredModels(models);

  useEffect(() => {
    if (!open) return;
    list.current?.focus();
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  // Escape closes the popover alone (not the panels around it) and the keyboard goes back to the chip.
  const onEscape = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !open) return;
    e.preventDefault();
    setOpen(false);
    chip.current?.focus();
  };

  const chipText = choice.model === AUTO ? "Auto" : (modelLabel(models, choice.model) ?? choice.model);
  const effortChosen = choice.effort !== AUTO && efforts.length > 0;

  const onListKey = (e: KeyboardEvent) => {
    const next = modelForKey(options, choice.model, e.key);
    if (next === undefined) return;
    e.preventDefault();
    onModel(next);
  };

  const effortIndex = Math.max(0, efforts.indexOf(choice.effort));

  return (
    <div className="model-picker" ref={root} onKeyDown={onEscape}>
      <button
        type="button"
        ref={chip}
        className="composer-route-chip"
        title={t("Modelo para las próximas tareas (GPT usa tu suscripción de ChatGPT)")}
        aria-label={t("Modelo: {model}", { model: chipText + (effortChosen ? ` · ${effortName(choice.effort)}` : "") })}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {chipText}
        {effortChosen && <span className="composer-route-dot" data-testid="effort-dot" aria-hidden="true" />}
      </button>
      {open && (
        <div className="model-popover" role="dialog" aria-label={t("Modelo y esfuerzo")}>
          <div className="model-popover-title">{t("Modelo y esfuerzo")}</div>
          <div
            className="model-list"
            role="listbox"
            aria-label={t("Modelos")}
            tabIndex={0}
            ref={list}
            aria-activedescendant={`model-opt-${options.indexOf(choice.model)}`}
            onKeyDown={onListKey}
          >
            {options.map((id, i) => {
              const selected = id === choice.model;
              const label = id === AUTO ? "Auto" : (offered.find((m) => m.id === id)?.label ?? id);
              return (
                <div
                  key={id}
                  id={`model-opt-${i}`}
                  role="option"
                  aria-selected={selected}
                  className={selected ? "model-option model-option-selected" : "model-option"}
                  onClick={() => onModel(id)}
                >
                  <span>{label}</span>
                  {selected && <CheckIcon size={14} />}
                </div>
              );
            })}
          </div>
          {efforts.length > 0 && (
            <div className="effort">
              <div className="effort-head">
                <span>{t("Esfuerzo")}</span>
                <span className="effort-value">{choice.effort === AUTO ? "Auto" : effortName(choice.effort)}</span>
              </div>
              <input
                type="range"
                min={0}
                max={efforts.length - 1}
                step={1}
                value={effortIndex}
                aria-label={t("Nivel de esfuerzo")}
                aria-valuetext={choice.effort === AUTO ? "Auto" : effortName(choice.effort)}
                title={t("Cuánto razonamiento pone el modelo en cada tarea (más esfuerzo = mejor y más lento)")}
                onChange={(e) => onEffort(efforts[Number(e.target.value)] ?? AUTO)}
              />
            </div>
          )}
        </div>
      )}
    </div>
  );
}
