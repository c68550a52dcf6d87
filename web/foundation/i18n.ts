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

export type { LocaleType, PartialLocaleType };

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

/** Local-storage key of the remembered choice. */
export const LANGUAGE_STORAGE_KEY = "lang";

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
  try {
    return globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeStoredChoice(code: LangCode): void {
  try {
    globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch (error) {
    console.error("[Lang] failed to store the language choice", error);
  }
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
  writeStoredChoice(code);
  globalThis.location?.reload();
}

/** The document language attribute for a language code. */
export function languageTag(code: LangCode = activeLanguage()): string {
  if (code === "cn") return "zh-Hans";
  if (code === "tw") return "zh-Hant";
  return code;
}

const BLOCKED_KEYS = new Set(["__proto__", "constructor", "prototype"]);

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// Lays every own entry of `source` over `target`; nested tables are merged
// entry by entry, functions and texts are taken over as values.
function mergeInto(target: Record<string, unknown>, source: Record<string, unknown>): Record<string, unknown> {
  for (const key of Object.keys(source)) {
    if (BLOCKED_KEYS.has(key)) continue;
    const value = source[key];
    if (isPlainObject(value)) {
      const current = Object.prototype.hasOwnProperty.call(target, key) ? target[key] : undefined;
      const next = isPlainObject(current) ? current : Array.isArray(value) ? [] : {};
      target[key] = mergeInto(next as Record<string, unknown>, value);
    } else {
      target[key] = value;
    }
  }
  return target;
}

/** The complete table of a language: English with that language's entries over it. */
export function localeTable(code: LangCode): LocaleType {
  const base = mergeInto({}, en as unknown as Record<string, unknown>);
  const chosen = localeTables[code] ?? {};
  return mergeInto(base, chosen as Record<string, unknown>) as unknown as LocaleType;
}

/** The string table of this page, fixed for its lifetime. */
export const strings: LocaleType = localeTable(activeLanguage());
