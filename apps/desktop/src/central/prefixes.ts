// The fixed starts of what the central service hands out, shared with the service and the kernel:
// enrolment tokens (company and relay tokens) and invitation codes. The web UI accepts no
// enrolment token without its prefix.
export const ENROLL_TOKEN_PREFIX = "kelo_";
export const INVITE_CODE_PREFIX = "KELO-";
