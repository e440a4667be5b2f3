// The English dictionary, merged from one file per area under en/. Each area adds its own file,
// so parallel work never edits the same table. A key defined by two areas is a mistake; the
// dictionary test reports it.
type Area = { en: Record<string, string> };

const areas = import.meta.glob<Area>("./en/*.ts", { eager: true });

export const englishByArea: Readonly<Record<string, Readonly<Record<string, string>>>> = Object.fromEntries(
  Object.entries(areas).map(([file, mod]) => [file, mod.en]),
);

export const english: Readonly<Record<string, string>> = Object.assign({}, ...Object.values(englishByArea));
