// Lint for the web UI: the recommended JavaScript, TypeScript and React hooks rules, plus the
// boundaries between the rooms of src/. I/O stays at the edges (the kernel client, the central
// service's client); the chat and the shell meet only through ui/, kernel/ and the chat's entry.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const IO_MESSAGE = "Only src/kernel/ and src/central/ talk to servers; take a KernelClient (or the central session's functions) instead.";

/** An import rule that forbids these rooms (any depth of "../") with one message. */
function forbidRooms(rooms, message, extra = {}) {
  return {
    "no-restricted-imports": [
      "error",
      {
        ...extra,
        patterns: [{ group: rooms.flatMap((r) => [`**/${r}`, `**/${r}/**`]), message }, ...(extra.patterns ?? [])],
      },
    ],
  };
}

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: globals.browser },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    // The host injects this page-side script as an expression it calls with the window's label.
    files: ["host/src/shell/bridge.js"],
    languageOptions: { globals: globals.browser, sourceType: "script" },
    rules: {
      "@typescript-eslint/no-unused-expressions": "off",
      "@typescript-eslint/no-unused-vars": ["error", { caughtErrors: "none" }],
    },
  },
  {
    files: ["public/sw.js"],
    languageOptions: { globals: globals.serviceworker },
  },
  {
    files: ["e2e/**", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },

  // ---- I/O at the edges ----
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/kernel/**", "src/central/**", "src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-globals": ["error", { name: "fetch", message: IO_MESSAGE }, { name: "EventSource", message: IO_MESSAGE }],
      "no-restricted-properties": [
        "error",
        ...["window", "globalThis", "self"].flatMap((object) => [
          { object, property: "fetch", message: IO_MESSAGE },
          { object, property: "EventSource", message: IO_MESSAGE },
        ]),
      ],
    },
  },

  // ---- rooms ----
  {
    files: ["src/kernel/**/*.{ts,tsx}"],
    rules: forbidRooms(["chat", "shell", "ui", "central", "i18n", "settings", "voice"], "kernel/ is the kernel as the page sees it: it knows no view, no language and no central service; inject what it needs.", {
      paths: [
        { name: "react", message: "kernel/ renders nothing." },
        { name: "react-dom", message: "kernel/ renders nothing." },
      ],
      patterns: [{ group: ["react-dom/*"], message: "kernel/ renders nothing." }],
    }),
  },
  {
    files: ["src/chat/**/*.{ts,tsx}"],
    rules: forbidRooms(["shell"], "chat/ never reaches into the shell: take what the shell offers (files, toasts) as props or dependencies, or share it through ui/."),
  },
  {
    files: ["src/ui/**/*.{ts,tsx}"],
    rules: forbidRooms(["chat", "shell"], "ui/ holds pieces every room shares; it depends on no room that uses it."),
  },
  {
    files: ["src/shell/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: ["**/chat/**"], message: "The shell uses the chat through its entry only: import from the chat folder (chat/index.ts)." }] },
      ],
    },
  },

  // ---- tests: the same boundaries, looser typing ----
  {
    files: ["**/*.test.{ts,tsx}", "e2e/**"],
    rules: {
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-non-null-assertion": "off",
    },
  },
);
