// The plugin area of the settings: the skills and plugins sections and the Kelo catalog, with the
// import dialog and the marketplace browser they open.
export { PluginsArea, type PluginSection, type PluginsAreaProps } from "./PluginsArea";
export { MarketplaceBrowser } from "./MarketplaceBrowser";
export { ImportDialog } from "./ImportDialog";
