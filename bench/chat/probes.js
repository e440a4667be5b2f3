// Measurements taken inside the page, through the real app's DOM. This file is sent to the page
// as text (Chromium through Playwright, the desktop host through WebDriver) and defines
// window.__probes; it may use nothing from outside itself.
(() => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

  /** Opens a session from the side panel and times it until the timeline shows its last words. */
  async function replay(sessionId, lastText, eventsJson) {
    const row = document.querySelector(`.side-row[data-session="${sessionId}"]`);
    if (!row) throw new Error(`no row for ${sessionId}`);
    const t0 = performance.now();
    row.click();
    for (;;) {
      const rows = document.querySelectorAll(".timeline .tl-row");
      const last = rows[rows.length - 1];
      if (last && last.textContent && last.textContent.includes(lastText)) break;
      await new Promise((r) => setTimeout(r, 0));
    }
    const settled = performance.now();
    const replayMs = settled - t0;
    // The page's own part starts when the kernel's answer with the history has fully arrived.
    const answers = performance.getEntriesByType("resource").filter((e) => e.name.includes(`/sessions/${encodeURIComponent(sessionId)}/export`));
    const answer = answers[answers.length - 1];
    const pageMs = answer && answer.responseEnd > t0 ? settled - answer.responseEnd : null;
    const kernelMs = answer && answer.responseEnd > t0 ? answer.responseEnd - answer.startTime : null;
    performance.clearResourceTimings();
    await frame();
    const rows = document.querySelectorAll(".timeline .tl-row").length;
    // The least any client must do with the same events: parse each one's JSON as it arrives.
    let parseMs = Infinity;
    let sink = 0;
    for (let round = 0; round < 5; round++) {
      const p0 = performance.now();
      for (const s of eventsJson) sink += JSON.parse(s).seq;
      parseMs = Math.min(parseMs, performance.now() - p0);
    }
    if (sink < 0) throw new Error("unreachable");
    return { replayMs, pageMs, kernelMs, parseMs, rows };
  }

  /** Starts counting frames, frame gaps, long tasks and timeline updates; `stopWatch` reads them. */
  function startWatch() {
    const w = { frames: 0, maxGapMs: 0, longestTaskMs: null, renders: 0, stop: false };
    window.__watch = w;
    let last = -1;
    const loop = () => {
      const now = performance.now();
      if (last >= 0) w.maxGapMs = Math.max(w.maxGapMs, now - last);
      last = now;
      w.frames++;
      if (!w.stop) requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
    const timeline = document.querySelector(".timeline");
    if (timeline) {
      new MutationObserver(() => {
        if (!w.stop) w.renders++;
      }).observe(timeline, { childList: true, subtree: true, characterData: true });
    }
    const types = PerformanceObserver.supportedEntryTypes || [];
    if (types.includes("longtask")) {
      w.longestTaskMs = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (!w.stop) w.longestTaskMs = Math.max(w.longestTaskMs, e.duration);
      }).observe({ type: "longtask" });
    }
    return true;
  }

  function stopWatch() {
    const w = window.__watch;
    w.stop = true;
    return { frames: w.frames, maxGapMs: w.maxGapMs, longestTaskMs: w.longestTaskMs, renders: w.renders };
  }

  function status() {
    const el = document.querySelector('[data-testid="chat-status"]');
    return el ? el.textContent || "" : "";
  }

  /**
   * Types characters into the composer at irregular moments and times each from the moment it was
   * due to the moment its text is laid out: the handler, React's render and layout, plus any wait
   * behind other work on the main thread (a streaming frame, say).
   */
  async function typing(count) {
    const box = document.querySelector(".composer-input");
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    const latencies = [];
    for (let i = 0; i < count; i++) {
      const delay = 20 + ((i * 37) % 50);
      const due = performance.now() + delay;
      await new Promise((resolve) =>
        setTimeout(async () => {
          setter.call(box, box.value + String.fromCharCode(97 + (i % 26)));
          box.dispatchEvent(new Event("input", { bubbles: true }));
          await Promise.resolve();
          await Promise.resolve();
          box.getBoundingClientRect();
          void document.body.offsetHeight;
          latencies.push(performance.now() - due);
          resolve();
        }, delay),
      );
    }
    setter.call(box, "");
    box.dispatchEvent(new Event("input", { bubbles: true }));
    latencies.sort((a, b) => a - b);
    const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
    return { samples: latencies.length, p50: at(0.5), p95: at(0.95), max: latencies[latencies.length - 1] };
  }

  window.__probes = { replay, startWatch, stopWatch, status, typing };
  return true;
})();
