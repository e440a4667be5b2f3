// The one failure type of kernel operations. Views show `message` as it is and act on `code`.

export class KernelError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = "KernelError";
    this.status = status;
    this.code = code;
  }
}

export function isKernelError(e: unknown): e is KernelError {
  return e instanceof KernelError;
}

/** The text a failure shows: the host fails with plain strings, everything else carries `message`. */
export function errorMessage(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Fixed texts of the client itself. They stay in Spanish in both UI languages, like every other
// message that does not come from the UI's own dictionary.
export const KERNEL_TIMEOUT_MESSAGE = "el motor no respondió a tiempo — cierra y reabre Kelo Code si sigue así";
export const KERNEL_UNREACHABLE_MESSAGE = "no pude hablar con el kernel — ¿está corriendo?";
export const ATTACH_FAILED_MESSAGE = "no pude subir el archivo";
export const STT_FAILED_MESSAGE = "no pude transcribir el audio";
export const TTS_FAILED_MESSAGE = "no pude sintetizar la voz";
