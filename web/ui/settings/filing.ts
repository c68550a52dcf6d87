// The operator's public filing notice shown on the settings screen: number,
// company and the national filing site, all settings of the build.

const env = ((typeof import.meta !== "undefined" && (import.meta as ImportMeta).env) || {}) as unknown as Record<
  string,
  string | undefined
>;

export interface FilingNotice {
  number: string;
  company: string;
  url: string;
}

export const DEFAULT_FILING_URL = "https://beian.miit.gov.cn/";

/** The build's filing notice; no number means the row is not shown. */
export function filingNotice(vars: Record<string, string | undefined> = env): FilingNotice {
  return {
    number: (vars.VITE_FILING_NUMBER ?? "").trim(),
    company: (vars.VITE_FILING_COMPANY ?? "").trim(),
    url: (vars.VITE_FILING_URL ?? "").trim() || DEFAULT_FILING_URL,
  };
}
