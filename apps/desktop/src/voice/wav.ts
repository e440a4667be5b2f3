// 16 kHz mono 16-bit PCM WAV from float samples at any rate, by linear interpolation.

export const WAV_RATE = 16000;

export function encodeWav16k(samples: Float32Array, inputRate: number): Blob {
  const q = inputRate / WAV_RATE;
  const n = samples.length === 0 ? 0 : Math.floor(samples.length / q);
  const view = new DataView(new ArrayBuffer(44 + 2 * n));
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, WAV_RATE, true);
  view.setUint32(28, WAV_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * n, true);
  for (let k = 0; k < n; k++) {
    const x = k * q;
    const i = Math.floor(x);
    const j = Math.min(i + 1, samples.length - 1);
    const f = x - i;
    const value = samples[i] * (1 - f) + samples[j] * f;
    view.setInt16(44 + 2 * k, Math.max(-32768, Math.min(32767, Math.round(value * 32767))), true);
  }
  return new Blob([view.buffer], { type: "audio/wav" });
}
