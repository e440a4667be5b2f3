// Stand-ins for views still being built; this file goes when the last of them does.
export const en: Record<string, string> = {
  "Espacio de trabajo": "Workspace",
  Chat: "Chat",
};
