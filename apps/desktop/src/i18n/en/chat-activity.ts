// Chat: tool display names and the live activity feed.
export const en: Record<string, string> = {
  Trabajando: "Working",
  "▸ nueva tarea: {text}": "▸ new task: {text}",
  "✓ tarea completada": "✓ task completed",
  "✕ tarea falló: {error}": "✕ task failed: {error}",
  "Actividad en vivo de los asistentes.": "Live assistant activity.",
  "Pide algo en el Chat y aquí verás cada paso.": "Ask something in Chat and you'll see every step here.",
};
