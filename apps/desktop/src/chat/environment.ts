// What the chat gets from the page around it: the shell provides it, so the chat needs no part
// of the shell. Without one, the chat offers nothing that depends on it.
import { createContext } from "react";

export interface ChatEnvironment {
  /** Saves a file the chat made (a session's export) where the user gets it. */
  save(name: string, text: string): void;
}

export const ChatEnvironmentContext = createContext<ChatEnvironment | null>(null);
