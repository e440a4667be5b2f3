// Speech inside the desktop host: each sentence is one `voice_speak`, which fetches the WAV from
// the kernel and plays it; the promise chain keeps the sentences in order.
import { asError, type HostInvoke, type Speaker } from "./speaker";

export class NativeSpeaker implements Speaker {
  private queue: Promise<void> = Promise.resolve();
  private generation = 0;

  constructor(
    private readonly invoke: HostInvoke,
    private readonly base: string,
    private readonly token: string,
  ) {}

  speak(text: string): Promise<void> {
    const g = this.generation;
    const turn = this.queue.then(async () => {
      if (this.generation !== g) return;
      try {
        await this.invoke("voice_speak", { base: this.base, token: this.token, text });
      } catch (failure) {
        throw asError(failure);
      }
    });
    this.queue = turn.catch(() => {});
    return turn;
  }

  async stop(): Promise<void> {
    this.generation++;
    this.queue = Promise.resolve();
    try {
      await this.invoke("voice_stop_play", {});
    } catch {
      // Nothing was playing, or the host is going away: silence either way.
    }
  }
}
