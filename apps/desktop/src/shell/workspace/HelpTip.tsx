// The "?" help button with its text bubble, used next to settings across the app.
import { useId, useState, type KeyboardEvent } from "react";
import { t } from "../../i18n";

export function HelpTip({ text, label }: { text: string; label?: string }) {
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const [pinned, setPinned] = useState(false);
  const id = useId();
  const open = hover || focus || pinned;

  const close = () => {
    setHover(false);
    setFocus(false);
    setPinned(false);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape" && open) {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };

  return (
    <span className="help-tip" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <button
        type="button"
        className="help-tip-btn"
        aria-label={label ?? t("Ayuda sobre este ajuste")}
        aria-expanded={open}
        aria-describedby={open ? id : undefined}
        onFocus={() => setFocus(true)}
        onBlur={() => setFocus(false)}
        onClick={() => (open ? close() : setPinned(true))}
        onKeyDown={onKeyDown}
      >
        ?
      </button>
      <span className="help-tip-bubble" role="tooltip" id={id} hidden={!open}>
        {text}
      </span>
    </span>
  );
}
