// The fixed starts of what the central service hands out; one copy, in endpoint.ts.
export { ENROLL_TOKEN_PREFIX, INVITE_CODE_PREFIX } from "./endpoint";
