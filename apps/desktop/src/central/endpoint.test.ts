import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { CENTRAL_BASE_URL, ENROLL_TOKEN_PREFIX, INVITE_CODE_PREFIX, browserCentralBase } from "./endpoint";

it("shares the credential prefixes with the services", () => {
  const header = readFileSync(join(__dirname, "../../../../services/common/include/k27/token_prefixes.h"), "utf8");
  const value = (name: string) => new RegExp(`${name}\\s*=\\s*"([^"]*)"`).exec(header)?.[1];
  expect([ENROLL_TOKEN_PREFIX, INVITE_CODE_PREFIX]).toEqual([value("k_enroll_token_prefix"), value("k_invite_code_prefix")]);
});

it.each([
  ["a page served over https", "https://central.example.com", "https://central.example.com"],
  ["a page served over http", "http://127.0.0.1:4620", "http://127.0.0.1:4620"],
  ["the application's own scheme", "kelo://app", CENTRAL_BASE_URL],
  ["a file", "null", CENTRAL_BASE_URL],
  ["no page", undefined, CENTRAL_BASE_URL],
])("in a browser, %s talks to %s", (_n, origin, base) => {
  expect(browserCentralBase(origin)).toBe(base);
});
