// What a failure says to the user: a kernel error's message as it is, anything else as text.
export function errorMessage(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
