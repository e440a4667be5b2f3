// The chat as the rest of the page sees it: the view and what the shell hands it.
export { ChatView, type ChatViewProps } from "./ChatView";
export { COMPOSER_INPUT_ID, type NativeDropEvent, type NativeFiles } from "./Composer";
export { ChatEnvironmentContext, type ChatEnvironment } from "./environment";
