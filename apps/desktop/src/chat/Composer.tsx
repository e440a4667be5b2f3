// The composer: the text box, pending attachments, the model chip and the send button. It keeps
// its text to itself, so typing re-renders the composer alone, never the timeline.
import {
  forwardRef,
  memo,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import { t } from "../i18n";
import type { ModelEntry } from "../kernel/records";
import { ClipIcon, MicIcon, SendIcon, Spinner } from "../ui/icons";
import type { ChatController } from "./controller";
import type { PendingAttachment } from "./uploads";
import { formatSize } from "./format";
import { ModelPicker } from "./ModelPicker";
import type { Choice } from "./picker";

/** Files dragged from the desktop onto the window, as paths; "over" and "leave" move the overlay. */
export interface NativeDropEvent {
  type: "over" | "drop" | "leave";
  paths: string[];
}

/** What the desktop host offers the composer; the page's own file input covers the rest. */
export interface NativeFiles {
  /** The host's file picker, where this window may use it; null: the host has none after all. */
  pick?: () => Promise<string[] | null>;
  /** Subscribes to files dropped onto the window; returns the unsubscribe function. */
  onDrop?: (handler: (event: NativeDropEvent) => void) => () => void;
}

const NO_NATIVE_FILES: NativeFiles = {};

/** The text box's id: the page's skip link leads here. */
export const COMPOSER_INPUT_ID = "composer-input";

/** Dictation into the text box, when the chat has a voice. */
export interface ComposerDictation {
  dictating: boolean;
  /** Starts a dictation (its transcript, or null), or ends the running one. */
  toggle(): Promise<string | null>;
}

export interface ComposerHandle {
  setText(text: string): void;
}

interface Props {
  chat: ChatController;
  active: boolean;
  attachments: readonly PendingAttachment[];
  models: readonly ModelEntry[];
  choice: Choice;
  /** The next turn gets a fresh engine context (the effort differs from the session's). */
  hint: boolean;
  prefill?: string;
  onPrefillConsumed?: () => void;
  onSent: () => void;
  files?: NativeFiles;
  dictation?: ComposerDictation;
}

function AttachmentChip({ a, onRemove }: { a: PendingAttachment; onRemove: () => void }) {
  return (
    <span className={a.error ? "attach-chip attach-chip-err" : "attach-chip"} title={a.error ?? a.path ?? ""} data-testid="attach-chip">
      {a.uploading ? <Spinner /> : <ClipIcon size={13} />}
      <span className="attach-name">{a.name}</span>
      {a.size !== undefined && <span className="attach-size">{formatSize(a.size)}</span>}
      <button type="button" className="attach-remove" onClick={onRemove} title={t("Quitar {name}", { name: a.name })} aria-label={t("Quitar {name}", { name: a.name })}>
        <span aria-hidden="true">✕</span>
      </button>
    </span>
  );
}

function hasFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes("Files");
}

export const Composer = memo(
  forwardRef<ComposerHandle, Props>(function Composer(props, ref) {
    const { chat, active, attachments, models, choice, hint, prefill, onPrefillConsumed, onSent, files = NO_NATIVE_FILES, dictation } = props;
    const { pick, onDrop } = files;
    const [text, setText] = useState("");
    const [dragging, setDragging] = useState(false);
    const box = useRef<HTMLTextAreaElement>(null);
    const fileInput = useRef<HTMLInputElement>(null);

    useImperativeHandle(ref, () => ({
      setText(next: string) {
        setText(next);
        box.current?.focus();
      },
    }));

    useEffect(() => {
      if (!prefill) return;
      setText(prefill);
      onPrefillConsumed?.();
      box.current?.focus();
    }, [prefill, onPrefillConsumed]);

    // Files dragged from the desktop onto the host window arrive as paths, not as browser files.
    useEffect(() => {
      if (!active || !onDrop) return;
      let stop = () => {};
      try {
        stop = onDrop((e) => {
          if (e.type === "over") setDragging(true);
          else if (e.type === "leave") setDragging(false);
          else {
            setDragging(false);
            void chat.importPaths(e.paths);
          }
        });
      } catch {
        // Windows without the shell's drop events still take browser drops.
      }
      return () => stop();
    }, [active, chat, onDrop]);

    const send = () => {
      const sent = chat.send(text);
      if (!sent) return;
      const typed = text;
      setText("");
      onSent();
      // What the user typed is never lost: a failed send puts it back into an empty box.
      void sent.then((ok) => {
        if (!ok) setText((current) => (current === "" ? typed : current));
      });
    };

    const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
      if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
        e.preventDefault();
        send();
      }
    };

    const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length === 0) return;
      e.preventDefault();
      void chat.addFiles(files);
    };

    const openFileInput = () => fileInput.current?.click();

    const attach = async () => {
      if (!pick) {
        openFileInput();
        return;
      }
      let paths: string[] | null;
      try {
        paths = await pick();
      } catch {
        openFileInput();
        return;
      }
      if (paths === null) openFileInput();
      else if (paths.length > 0) void chat.importPaths(paths);
    };

    const trimmed = text.trim();

    return (
      <section
        className="composer"
        aria-label={t("Mensaje")}
        onDragEnter={(e) => {
          if (hasFiles(e)) setDragging(true);
        }}
        onDragOver={(e) => {
          if (hasFiles(e)) {
            e.preventDefault();
            setDragging(true);
          }
        }}
      >
        {dragging && (
          <div
            className="drop-overlay"
            data-testid="drop-overlay"
            onDragLeave={() => setDragging(false)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              setDragging(false);
              const files = Array.from(e.dataTransfer?.files ?? []);
              if (files.length > 0) void chat.addFiles(files);
            }}
          >
            📎 {t("Suéltalos aquí — se los paso a Kelo")}
          </div>
        )}
        {hint && <div className="composer-hint">{t("Próximo turno: contexto nuevo del motor. El hilo de la conversación se conserva.")}</div>}
        {attachments.length > 0 && (
          <div className="attach-bar">
            {attachments.map((a) => (
              <AttachmentChip key={a.key} a={a} onRemove={() => chat.removeAttachment(a.key)} />
            ))}
          </div>
        )}
        <div className="composer-box">
          <textarea
            ref={box}
            id={COMPOSER_INPUT_ID}
            className="composer-input"
            aria-label={t("Mensaje para Kelo")}
            rows={1}
            value={text}
            placeholder={dictation?.dictating ? t("Te escucho — toca el mic para terminar") : t("Escribe qué necesitas — o suelta archivos aquí…")}
            onChange={(e) => {
              setText(e.target.value);
              chat.noteTyping();
            }}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
          />
          <div className="composer-tools">
            <button type="button" className="icon-btn" title={t("Adjuntar archivos")} aria-label={t("Adjuntar archivos")} onClick={() => void attach()}>
              <ClipIcon size={17} />
            </button>
            <input
              ref={fileInput}
              type="file"
              multiple
              hidden
              data-testid="file-input"
              onChange={(e) => {
                const files = Array.from(e.target.files ?? []);
                // Reset so that choosing the same file again still fires a change.
                e.target.value = "";
                if (files.length > 0) void chat.addFiles(files);
              }}
            />
            <ModelPicker models={models} choice={choice} onModel={(m) => chat.chooseModel(m)} onEffort={(e) => chat.chooseEffort(e)} />
            <span className="composer-spacer" />
            {dictation && (dictation.dictating || trimmed === "") && (
              <button
                type="button"
                className={dictation.dictating ? "icon-btn dictate-btn-on" : "icon-btn"}
                title={dictation.dictating ? t("Terminar el dictado") : t("Dictar (nota de voz)")}
                aria-label={dictation.dictating ? t("Terminar el dictado") : t("Dictar (nota de voz)")}
                aria-pressed={dictation.dictating}
                data-testid="dictate-btn"
                onClick={() => {
                  void dictation.toggle().then((said) => {
                    if (!said) return;
                    setText((prev) => (prev.trim() ? `${prev} ${said}` : said));
                    box.current?.focus();
                  });
                }}
              >
                <MicIcon size={17} />
              </button>
            )}
            {trimmed !== "" && (
              <button type="button" className="send-btn" title={t("Enviar")} aria-label={t("Enviar")} onClick={send}>
                <SendIcon size={17} />
              </button>
            )}
          </div>
        </div>
      </section>
    );
  }),
);
