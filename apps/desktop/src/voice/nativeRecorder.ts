// Recording inside the desktop host: the host's `voice_listen` opens the default microphone,
// decides when the utterance ended and returns the 16 kHz WAV bytes.
import { ALREADY_LISTENING, EMPTY_CAPTURE, RECORDER_DEFAULTS, type CaptureResult, type Recorder, type RecorderOptions } from "./recorder";
import { asError, type HostInvoke } from "./speaker";

export class NativeRecorder implements Recorder {
  private active = false;

  constructor(private readonly invoke: HostInvoke) {}

  get listening(): boolean {
    return this.active;
  }

  async listen(options: RecorderOptions = {}): Promise<CaptureResult> {
    if (this.active) throw new Error(ALREADY_LISTENING);
    this.active = true;
    try {
      const bytes = await this.invoke("voice_listen", {
        manual: options.manualStop === true,
        silenceMs: options.silenceMs ?? RECORDER_DEFAULTS.silenceMs,
        maxMs: options.maxMs ?? RECORDER_DEFAULTS.maxMs,
        noSpeechMs: options.noSpeechMs ?? RECORDER_DEFAULTS.noSpeechMs,
      });
      if (!Array.isArray(bytes) || bytes.length === 0) return EMPTY_CAPTURE;
      return { wav: new Blob([Uint8Array.from(bytes as number[])], { type: "audio/wav" }), hadSpeech: true, durationSec: 0 };
    } catch (failure) {
      throw asError(failure);
    } finally {
      this.active = false;
    }
  }

  stop(): void {
    this.invoke("voice_stop_listen", {}).catch(() => {});
  }

  // The host keeps what it heard either way; the caller decides whether to use it.
  cancel(): void {
    this.stop();
  }
}
