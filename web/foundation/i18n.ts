// Interface languages: which one is active, how the choice is remembered, and
// the string table of the page (English with the chosen language laid over it).
import cn, { type LocaleType, type PartialLocaleType } from "./locales/cn";
import en from "./locales/en";
import tw from "./locales/tw";
import pt from "./locales/pt";
import da from "./locales/da";
import jp from "./locales/jp";
import ko from "./locales/ko";
import id from "./locales/id";
import fr from "./locales/fr";
import es from "./locales/es";
import it from "./locales/it";
import tr from "./locales/tr";
import de from "./locales/de";
import vi from "./locales/vi";
import ru from "./locales/ru";
import cs from "./locales/cs";
import no from "./locales/no";
import ar from "./locales/ar";
import bn from "./locales/bn";
import sk from "./locales/sk";
import { LANGUAGE_STORAGE_KEY } from "./constants";
import { guardedLocalStorage } from "./local-storage";
import { deepMerge } from "./persist";

export type { LocaleType, PartialLocaleType };
/** Local-storage key of the remembered choice. */
export { LANGUAGE_STORAGE_KEY };

/** Display name of every language, in selector order. */
export const languageNames = {
  cn: "简体中文",
  en: "English",
  tw: "繁體中文",
  pt: "Português",
  da: "Dansk",
  jp: "日本語",
  ko: "한국어",
  id: "Indonesia",
  fr: "Français",
  es: "Español",
  it: "Italiano",
  tr: "Türkçe",
  de: "Deutsch",
  vi: "Tiếng Việt",
  ru: "Русский",
  cs: "Čeština",
  no: "Nynorsk",
  ar: "العربية",
  bn: "বাংলা",
  sk: "Slovensky",
} as const;

export type LangCode = keyof typeof languageNames;

export const languageCodes = Object.keys(languageNames) as LangCode[];

export const DEFAULT_LANGUAGE: LangCode = "cn";

/** The raw table of every language (partial except Chinese and English). */
export const localeTables: Record<LangCode, PartialLocaleType> = {
  cn,
  en,
  tw,
  pt,
  da,
  jp,
  ko,
  id,
  fr,
  es,
  it,
  tr,
  de,
  vi,
  ru,
  cs,
  no,
  ar,
  bn,
  sk,
};

export function isLangCode(value: unknown): value is LangCode {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(languageNames, value);
}

function readStoredChoice(): string | null {
  return guardedLocalStorage.getItem(LANGUAGE_STORAGE_KEY);
}

function browserLanguageTag(): string | undefined {
  try {
    return globalThis.navigator?.language;
  } catch {
    return undefined;
  }
}

/**
 * The language for a stored choice and a browser language tag: a valid stored
 * code wins; otherwise the region of the tag expanded to its likely full form,
 * then its language subtag; otherwise "cn".
 */
export function detectLanguage(stored: string | null | undefined, browserTag: string | null | undefined): LangCode {
  if (isLangCode(stored)) return stored;
  try {
    if (!browserTag) return DEFAULT_LANGUAGE;
    const full = new Intl.Locale(browserTag).maximize();
    const region = full.region?.toLowerCase();
    if (isLangCode(region)) return region;
    const language = full.language.toLowerCase();
    if (isLangCode(language)) return language;
  } catch {
    // An unparsable tag falls through to the default.
  }
  return DEFAULT_LANGUAGE;
}

/** The active language of the page. */
export function activeLanguage(): LangCode {
  try {
    return detectLanguage(readStoredChoice(), browserLanguageTag());
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

/** Remembers the language and reloads the page; there is no live switch. */
export function chooseLanguage(code: LangCode): void {
  if (!isLangCode(code)) return;
  guardedLocalStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  globalThis.location?.reload();
}

/** The document language attribute for a language code. */
export function languageTag(code: LangCode = activeLanguage()): string {
  if (code === "cn") return "zh-Hans";
  if (code === "tw") return "zh-Hant";
  return code;
}

/** The complete table of a language: English with that language's entries over it. */
export function localeTable(code: LangCode): LocaleType {
  const table = deepMerge<Record<string, unknown>>({}, en);
  return deepMerge(table, localeTables[code] ?? {}) as unknown as LocaleType;
}

/** The string table of this page, fixed for its lifetime. */
export const strings: LocaleType = localeTable(activeLanguage());
