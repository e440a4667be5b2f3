// The voice overlay: the orb (a button that interrupts), the status, the voice-key entry when the
// key is missing, the approval being asked aloud, and the hints.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { COMPOSER_INPUT_ID } from "../chat/Composer";
import { t } from "../i18n";
import { drawOrb, makeParticles, targetEnergy } from "./orbDrawing";
import type { VoiceSurface } from "./surface";
import "./voice.css";

const ORB_SIZE = 190;

function Orb({ surface, dimmed }: { surface: VoiceSurface; dimmed: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext("2d");
    if (!el || !g) return;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    el.width = ORB_SIZE * ratio;
    el.height = ORB_SIZE * ratio;
    g.scale(ratio, ratio);
    const particles = makeParticles(ORB_SIZE);
    const still = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
    const start = performance.now();
    let energy = 0.08;
    let frame = 0;
    const tick = (now: number) => {
      const seconds = still ? 0 : (now - start) / 1000;
      energy += (targetEnergy(surface.orb, surface.level, seconds) - energy) * 0.14;
      drawOrb(g, particles, ORB_SIZE, surface.orb, energy, seconds);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [surface]);
  return (
    <button type="button" className="voice-orb" style={{ opacity: dimmed ? 0.55 : 1 }} title={t("Interrumpir")} aria-label={t("Interrumpir")} onClick={() => surface.interrupt()}>
      <canvas ref={canvas} width={ORB_SIZE} height={ORB_SIZE} style={{ width: ORB_SIZE, height: ORB_SIZE }} aria-hidden="true" />
    </button>
  );
}

function KeyEntry({ surface, saving }: { surface: VoiceSurface; saving: boolean }) {
  const [key, setKey] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const save = () => {
    if (!key.trim() || saving) return;
    surface.saveKey(key).then(
      () => setKey(""),
      () => field.current?.focus(),
    );
  };
  return (
    <div className="voice-key">
      <label className="sr-only" htmlFor="voice-key-input">
        {t("Clave de Fish Audio")}
      </label>
      <input
        ref={field}
        id="voice-key-input"
        type="password"
        autoComplete="off"
        value={key}
        placeholder={t("Clave de Fish Audio (fish.audio → API Keys)")}
        onChange={(e) => setKey(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          }
        }}
      />
      <button type="button" className="btn btn-small" disabled={saving || !key.trim()} onClick={save}>
        {saving ? t("Validando…") : t("Guardar")}
      </button>
    </div>
  );
}

export function VoiceOverlay({ surface }: { surface: VoiceSurface }) {
  const snap = useSyncExternalStore(surface.subscribe, surface.getSnapshot);
  const box = useRef<HTMLElement>(null);
  const hadFocus = useRef(false);
  // A voice that wakes by itself never takes the keyboard from what the user is typing; when the
  // overlay closes with the keyboard inside it, the keyboard goes to the composer.
  useEffect(() => {
    if (snap.overlay) return;
    if (hadFocus.current && (document.activeElement === document.body || document.activeElement === null)) {
      document.getElementById(COMPOSER_INPUT_ID)?.focus();
    }
    hadFocus.current = false;
  }, [snap.overlay]);
  if (!snap.overlay) return null;
  return (
    <section
      ref={box}
      className="voice-overlay"
      onFocus={() => (hadFocus.current = true)}
      onBlur={(e) => {
        if (!box.current?.contains(e.relatedTarget as Node | null) && e.relatedTarget !== null) hadFocus.current = false;
      }}
      aria-label={t("Conversación de voz")}
      data-testid="voice-overlay"
      onKeyDown={(e) => {
        if (e.key === "Escape" && !e.defaultPrevented) {
          e.preventDefault();
          surface.close();
        }
      }}
    >
      <button type="button" className="voice-close icon-btn" title={t("Cerrar la conversación de voz")} aria-label={t("Cerrar la conversación de voz")} onClick={() => surface.close()}>
        <span aria-hidden="true">✕</span>
      </button>
      <Orb surface={surface} dimmed={snap.keyEntry} />
      <p className="voice-label" role="status" data-testid="voice-label">
        {snap.label}
      </p>
      {snap.keyEntry && <KeyEntry surface={surface} saving={snap.savingKey} />}
      {snap.approvalText && (
        <p className="voice-approval" data-testid="voice-approval">
          {snap.approvalText}
        </p>
      )}
      {!snap.keyEntry && (
        <ul className="voice-hints">
          <li>{t("· di «Kelo» mientras hablo para interrumpirme")}</li>
          <li>{t("· «tómate 5» para descansar")}</li>
        </ul>
      )}
    </section>
  );
}
