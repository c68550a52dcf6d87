// Rules for the account fields of the sign-in, registration and password
// screens, and how accounts and devices are shown.

export const ACCOUNT_MAX_LENGTH = 255;
export const PASSWORD_MIN_LENGTH = 6;

const MOBILE = /^1[3-9]\d{9}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The account field as typed: every whitespace character dropped, at most 255 characters. */
export function normalizeAccount(text: string): string {
  return text.replace(/\s+/g, "").slice(0, ACCOUNT_MAX_LENGTH);
}

export function isMobileNumber(text: string): boolean {
  return MOBILE.test(text);
}

export function isEmailAddress(text: string): boolean {
  return EMAIL.test(text);
}

/** A mobile number or an e-mail address. */
export function isValidAccount(text: string): boolean {
  return isMobileNumber(text) || isEmailAddress(text);
}

/** Only digits, at most `max` of them (mobile number and SMS code fields). */
export function digitsOnly(text: string, max: number): string {
  return text.replace(/\D+/g, "").slice(0, max);
}

/** An eleven-digit number with its fourth to seventh digits hidden; anything else unchanged. */
export function maskPhone(phone: string): string {
  return /^\d{11}$/.test(phone) ? `${phone.slice(0, 3)}****${phone.slice(7)}` : phone;
}

/** "邮箱" for an account name with an at sign, "手机号" otherwise. */
export function isEmailAccount(account: string): boolean {
  return account.includes("@");
}

const OS_PATTERNS: Array<[RegExp, string]> = [
  [/windows/i, "Windows"],
  [/android/i, "Android"],
  [/iphone|ipad|ios/i, "iOS"],
  [/mac os|macintosh/i, "macOS"],
];

const BROWSER_PATTERNS: Array<[RegExp, string]> = [
  [/Edg\//i, "Edge"],
  [/Chrome\//i, "Chrome"],
  [/Firefox\//i, "Firefox"],
  [/Safari\//i, "Safari"],
];

function firstMatch(text: string, patterns: Array<[RegExp, string]>): string {
  return patterns.find(([re]) => re.test(text))?.[1] ?? "";
}

/** A short device name from the stored user-agent text: "Windows Edge", "iOS Safari"… */
export function shortDeviceName(deviceName: string): string {
  const name = deviceName ?? "";
  const short = [firstMatch(name, OS_PATTERNS), firstMatch(name, BROWSER_PATTERNS)].filter(Boolean).join(" ");
  if (short) return short;
  if (!name) return "未知设备";
  return name.length > 28 ? `${name.slice(0, 28)}...` : name;
}

/** The emoji of a device kind. */
export function deviceIcon(deviceType: string): string {
  return deviceType === "desktop" ? "\u{1F5A5}\uFE0F" : "\u{1F4F1}";
}

/** The title of a device row after its emoji: kind and short name. */
export function deviceLabel(deviceType: string, deviceName: string): string {
  const kind = deviceType === "desktop" ? "桌面端" : "手机端";
  return `${kind}  \u00B7  ${shortDeviceName(deviceName)}`;
}

/** The whole title of a device row: "🖥️ 桌面端  ·  Windows Edge". */
export function deviceTitle(deviceType: string, deviceName: string): string {
  return `${deviceIcon(deviceType)} ${deviceLabel(deviceType, deviceName)}`;
}

/** "最后活跃: " and the local date and time, or "暂无记录". */
export function lastActiveText(lastActive: string | number | null | undefined): string {
  if (lastActive === undefined || lastActive === null || lastActive === "") return "暂无记录";
  const date = new Date(lastActive);
  if (Number.isNaN(date.getTime())) return "暂无记录";
  return `最后活跃: ${date.toLocaleString()}`;
}
