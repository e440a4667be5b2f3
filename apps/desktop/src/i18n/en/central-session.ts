// Central sign-in session: its failures and the role labels.
export const en: Record<string, string> = {
  "no se pudo entrar": "sign in failed",
  "no se pudo guardar": "couldn't save",
  "no se pudo registrar": "registration failed",
  "sesión inválida": "invalid session",
  dueño: "owner",
  miembro: "member",
};
