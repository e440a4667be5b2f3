// The English dictionary, merged from one file per area under en/. Each area adds its own file,
// so parallel work never edits the same table. A key defined by two areas is a mistake; the
// dictionary test reports it. Areas under lazy/ belong to views loaded on demand: their texts
// travel in their own chunks and join the dictionary when such a view loads (`loadEnglish`).
type Area = { en: Record<string, string> };

const areas = import.meta.glob<Area>("./en/*.ts", { eager: true });
const lazyAreas = import.meta.glob<Area>("./lazy/*.ts");

export const englishByArea: Readonly<Record<string, Readonly<Record<string, string>>>> = Object.fromEntries(
  Object.entries(areas).map(([file, mod]) => [file, mod.en]),
);

/** Read by `t` at every call, so areas loaded later take effect at once. */
export const english: Record<string, string> = Object.assign({}, ...Object.values(englishByArea));

/** Adds the English of an on-demand area (`lazy/<area>.ts`) before its views draw anything. */
export async function loadEnglish(area: string): Promise<void> {
  const load = lazyAreas[`./lazy/${area}.ts`];
  if (!load) throw new Error(`no English area named ${area}`);
  Object.assign(english, (await load()).en);
}
