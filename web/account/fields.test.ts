import {
  deviceTitle,
  digitsOnly,
  isMobileNumber,
  isValidAccount,
  lastActiveText,
  maskPhone,
  normalizeAccount,
  shortDeviceName,
} from "./fields";
import { getDeviceDescription } from "./session";

describe("account field", () => {
  test.each([
    ["138 1234 5678", "13812345678", true],
    [" a@b.cn\t", "a@b.cn", true],
    ["12812345678", "12812345678", false], // second digit 2
    ["1381234567", "1381234567", false], // ten digits
    ["138123456789", "138123456789", false],
    ["user@host", "user@host", false],
    ["名字@公司.中国", "名字@公司.中国", true],
    ["a@b@c.d", "a@b@c.d", false],
  ])("%j is kept as %j, valid: %s", (typed, kept, valid) => {
    expect(normalizeAccount(typed)).toBe(kept);
    expect(isValidAccount(normalizeAccount(typed))).toBe(valid);
  });

  test("is cut to 255 characters after the spaces are gone", () => {
    expect(normalizeAccount(" x".repeat(300))).toBe("x".repeat(255));
  });

  test("password reset accepts mobile numbers only", () => {
    expect(isMobileNumber("a@b.cn")).toBe(false);
    expect(digitsOnly("138-1234-5678-99", 11)).toBe("13812345678");
  });
});

test.each([
  ["13812345678", "138****5678"],
  ["a@b.cn", "a@b.cn"],
  ["12345", "12345"],
  ["", ""],
])("maskPhone(%j) = %j", (phone, shown) => {
  expect(maskPhone(phone)).toBe(shown);
});

const UA = {
  edge: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
  chromeAndroid: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36",
  iphone: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
  firefoxMac: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14.0; rv:121.0) Gecko/20100101 Firefox/121.0",
  desktopHost: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
};

describe("user agents", () => {
  test.each([
    [UA.edge, "desktop", "Windows Edge"],
    [UA.chromeAndroid, "android", "Android Chrome"],
    [UA.iphone, "desktop", "iOS Safari"],
    [UA.firefoxMac, "desktop", "macOS Firefox"],
    [UA.desktopHost, "desktop", "Safari"],
    ["veyra-cli/1.0 (ANDROID build)", "android", "Android"],
    ["curl/8.5.0", "desktop", "curl/8.5.0"],
    ["an unusual and rather long client name", "desktop", "an unusual and rather long c..."],
    ["", "desktop", "未知设备"],
  ])("%j: type %s, shown as %j", (ua, type, short) => {
    const device = getDeviceDescription(ua);
    expect(device.deviceType).toBe(type);
    expect(device.deviceName).toBe(ua.slice(0, 64));
    expect(shortDeviceName(ua)).toBe(short);
  });

  test("the device name is the first 64 characters", () => {
    expect(getDeviceDescription(UA.edge).deviceName).toHaveLength(64);
  });

  test.each([
    ["desktop", UA.edge, "🖥️ 桌面端  ·  Windows Edge"],
    ["android", UA.chromeAndroid, "📱 手机端  ·  Android Chrome"],
    ["ios", "", "📱 手机端  ·  未知设备"],
  ])("a %s device row reads %j", (type, ua, title) => {
    expect(deviceTitle(type, ua)).toBe(title);
  });
});

test.each([
  [undefined, "暂无记录"],
  [null, "暂无记录"],
  ["", "暂无记录"],
  ["not a date", "暂无记录"],
])("last active %j reads %j", (value, text) => {
  expect(lastActiveText(value)).toBe(text);
});

test("last active shows the local date and time", () => {
  const t = new Date(2026, 0, 2, 3, 4, 5);
  expect(lastActiveText(t.toISOString())).toBe("最后活跃: " + t.toLocaleString());
});
