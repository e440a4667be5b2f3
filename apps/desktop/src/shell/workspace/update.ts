// The update offer the workspace shows, and the background check it runs.
export { checkForUpdate, type UpdateCheck, type UpdateOffer } from "../../settings/updates/check";
