// Start-up, the boot screen with its diagnostics, the pop-out chat and the native pickers.
export const en: Record<string, string> = {
  "Conectando…": "Connecting…",
  "Despertando el kernel…": "Waking up the kernel…",
  "Arrancando el motor…": "Starting the engine…",
  "El kernel de Kelo no arrancó en este equipo. Reinténtalo; si sigue, reinstala Kelo Code.":
    "Kelo's kernel didn't start on this computer. Try again; if it persists, reinstall Kelo Code.",
  "El motor está corriendo pero la app no logra conectarse (proxy o antivirus del sistema). Envía una foto de esta pantalla a soporte.":
    "The engine is running but the app can't connect to it (system proxy or antivirus). Send a photo of this screen to support.",
  "Diagnóstico del motor": "Engine diagnostics",
  "NO ENCONTRADO": "NOT FOUND",
  abierto: "open",
  cerrado: "closed",
  "sin respuesta": "no response",
  "últimas líneas del motor": "last engine log lines",
  Reintentar: "Retry",
  "Este chat ya no existe — ciérrame y abre otro desde la ventana principal.":
    "This chat no longer exists — close me and open another from the main window.",
  "Elige una carpeta de trabajo": "Choose a working folder",
  "Ruta de la carpeta (ej. ~/Proyectos):": "Folder path (e.g. ~/Projects):",
  "Adjunta archivos": "Attach files",
};
