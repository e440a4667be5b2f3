// The recorder contract: record one utterance and hand it over as a 16 kHz mono WAV, with a way
// to end it early (keeping what was heard) or abandon it.

export interface RecorderOptions {
  /** Hard limit from the start, in ms (ignored by the web recorder in manual mode). */
  maxMs?: number;
  /** After speech, silence longer than this ends the recording. */
  silenceMs?: number;
  /** With no speech for this long the recording ends with nothing. */
  noSpeechMs?: number;
  /** Only stop or cancel (and, natively, maxMs) end the recording. */
  manualStop?: boolean;
  /** Each block's RMS level, 0–1 (web recorder only). */
  onLevel?: (level: number) => void;
}

export interface CaptureResult {
  wav: Blob | null;
  hadSpeech: boolean;
  durationSec: number;
}

export interface Recorder {
  readonly listening: boolean;
  listen(options?: RecorderOptions): Promise<CaptureResult>;
  stop(): void;
  cancel(): void;
}

export const EMPTY_CAPTURE: CaptureResult = Object.freeze({ wav: null, hadSpeech: false, durationSec: 0 });
export const ALREADY_LISTENING = "ya estoy escuchando";

export const RECORDER_DEFAULTS = { maxMs: 30000, silenceMs: 1100, noSpeechMs: 8000 } as const;
