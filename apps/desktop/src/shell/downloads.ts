// Files the page makes itself (a session's export), saved through the web view's download.

export function saveDownload(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken its copy by the time the click returns in every engine we run in,
  // but revoking a moment later costs nothing and spares the slow ones.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
