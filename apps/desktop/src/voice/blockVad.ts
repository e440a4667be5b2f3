// Speech onset over the browser's capture blocks. The first four blocks set a noise floor; two
// loud blocks in a row start speech. Like the host's detector, the floor then falls to the
// quietest four blocks heard so far, and blocks judged before it fell are judged again: a
// listening window that opens mid-sentence would otherwise calibrate on the voice and never
// hear it.

const FLOOR_BLOCKS = 4;
const MIN_THRESHOLD = 0.012;

export class BlockVad {
  private readonly levels: number[] = [];
  private floor = 0;
  private loudRun = 0;
  heard = false;
  /** Index of the first block of the run that started speech. */
  speechStart = -1;
  /** Index of the latest loud block since speech started. */
  lastVoice = -1;

  /** Judges the next block; true when `lastVoice` moved. */
  judge(rms: number): boolean {
    this.levels.push(rms);
    if (this.updateFloor() && !this.heard) {
      this.loudRun = 0;
      let voice = false;
      for (let i = 0; i < this.levels.length; i++) voice = this.judgeAt(i) || voice;
      return voice;
    }
    return this.judgeAt(this.levels.length - 1);
  }

  private threshold(): number {
    return Math.max(MIN_THRESHOLD, 3.5 * this.floor);
  }

  private updateFloor(): boolean {
    const n = this.levels.length;
    if (n <= FLOOR_BLOCKS) {
      this.floor = (this.floor * (n - 1) + this.levels[n - 1]) / n;
      return false;
    }
    let sum = 0;
    for (let i = n - FLOOR_BLOCKS; i < n; i++) sum += this.levels[i];
    const recent = sum / FLOOR_BLOCKS;
    if (recent >= this.floor) return false;
    this.floor = recent;
    return true;
  }

  private judgeAt(index: number): boolean {
    if (!(this.levels[index] > this.threshold())) {
      this.loudRun = 0;
      return false;
    }
    this.loudRun++;
    if (!this.heard && this.loudRun >= 2) {
      this.heard = true;
      this.speechStart = index + 1 - this.loudRun;
    }
    if (this.heard) this.lastVoice = index;
    return this.heard;
  }
}
