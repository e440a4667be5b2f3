// Signing in on the web: e-mail and password, or a company token. What was typed stays when a
// sign-in fails.
import { useState } from "react";
import { t } from "../../i18n";
import { LogoTile } from "../../ui/icons";
import { ENROLL_TOKEN_PREFIX } from "../prefixes";

export interface SignInCardProps {
  busy: boolean;
  error: string | null;
  onSignIn: (email: string, password: string) => void;
  onTokenSignIn: (token: string) => void;
}

export function SignInCard({ busy, error, onSignIn, onTokenSignIn }: SignInCardProps) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [token, setToken] = useState("");
  const canSignIn = email.includes("@") && password !== "" && !busy;
  const canUseToken = token.trim().startsWith(ENROLL_TOKEN_PREFIX) && !busy;
  return (
    <main className="pk-screen">
      <section className="pk-card" aria-labelledby="pk-signin-title" data-testid="picker-signin">
        <div className="pk-brand">
          <LogoTile />
          <h1 id="pk-signin-title">Kelo Code Web</h1>
        </div>
        <p className="pk-sub">{t("Trabaja con tu máquina desde cualquier navegador.")}</p>
        <form
          className="pk-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (canSignIn) onSignIn(email, password);
          }}
        >
          <input
            className="input"
            type="email"
            autoComplete="username"
            aria-label={t("email")}
            placeholder={t("email")}
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            // The card is the page: the user came here to type.
            autoFocus
          />
          <input
            className="input"
            type="password"
            autoComplete="current-password"
            aria-label={t("contraseña")}
            placeholder={t("contraseña")}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          {error !== null && (
            <div className="box-err" role="alert" data-testid="picker-error">
              {error}
            </div>
          )}
          <button type="submit" className="btn btn-accent pk-wide" disabled={!canSignIn}>
            {busy ? t("Entrando…") : t("Entrar")}
          </button>
        </form>
        <form
          className="pk-form pk-token"
          onSubmit={(e) => {
            e.preventDefault();
            if (canUseToken) onTokenSignIn(token);
          }}
        >
          <label htmlFor="pk-token">{t("¿Tienes un token de tu empresa? Entra con él:")}</label>
          <input
            id="pk-token"
            className="input mono"
            autoComplete="off"
            spellCheck={false}
            placeholder={`${ENROLL_TOKEN_PREFIX}…`}
            value={token}
            onChange={(e) => setToken(e.target.value)}
          />
          <button type="submit" className="btn pk-wide" disabled={!canUseToken}>
            {busy ? t("Entrando…") : t("Entrar con mi token")}
          </button>
        </form>
      </section>
    </main>
  );
}
