// Stand-ins for views still being built; this file goes when the last of them does.
export const en: Record<string, string> = {
  "Espacio de trabajo": "Workspace",
  "Primeros pasos": "Getting started",
  Chat: "Chat",
  "Elige una máquina": "Choose a machine",
};
