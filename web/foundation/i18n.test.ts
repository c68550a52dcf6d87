import { afterEach, describe, expect, it, vi } from "vitest";
import {
  activeLanguage,
  chooseLanguage,
  detectLanguage,
  languageCodes,
  languageNames,
  languageTag,
  localeTable,
  localeTables,
  LANGUAGE_STORAGE_KEY,
} from "./i18n";
import cn from "./locales/cn";
import en from "./locales/en";

describe("language detection", () => {
  afterEach(() => {
    localStorage.clear();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each([
    // [stored choice, browser tag, expected]
    [null, "pt-BR", "pt"], // region br is no code, language pt is
    [null, "zh", "cn"], // expands to zh-Hans-CN
    [null, "zh-TW", "tw"],
    [null, "en-GB", "en"],
    [null, "nb-NO", "no"], // by region
    [null, "ko-KR", "ko"],
    [null, "ja-JP", "jp"],
    [null, "xx-!!", "cn"], // unparsable tag
    [null, undefined, "cn"],
    ["klingon", "de-DE", "de"], // an invalid stored value is ignored
    ["en", "zh-CN", "en"], // a stored choice wins
  ] as const)("stored %s, browser %s gives %s", (stored, tag, expected) => {
    expect(detectLanguage(stored, tag)).toBe(expected);
  });

  it("reads the stored choice and the browser language of the page", () => {
    vi.stubGlobal("navigator", { language: "vi-VN" });
    expect(activeLanguage()).toBe("vi");
    localStorage.setItem(LANGUAGE_STORAGE_KEY, "ar");
    expect(activeLanguage()).toBe("ar");
    localStorage.setItem(LANGUAGE_STORAGE_KEY, "zz");
    expect(activeLanguage()).toBe("vi");
  });

  it("treats a throwing local storage as empty", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.stubGlobal("navigator", { language: "fr-FR" });
    expect(activeLanguage()).toBe("fr");
  });

  it("chooseLanguage stores the code and reloads", () => {
    const reload = vi.fn();
    vi.stubGlobal("location", { reload });
    chooseLanguage("ko");
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("ko");
    expect(reload).toHaveBeenCalledOnce();
  });

  it("languageTag", () => {
    expect([languageTag("cn"), languageTag("tw"), languageTag("ko")]).toEqual(["zh-Hans", "zh-Hant", "ko"]);
  });
});

describe("string tables", () => {
  it("lists the twenty languages in selector order", () => {
    expect(languageCodes.join(",")).toBe(
      "cn,en,tw,pt,da,jp,ko,id,fr,es,it,tr,de,vi,ru,cs,no,ar,bn,sk",
    );
    expect(languageNames.no).toBe("Nynorsk");
    expect(Object.keys(localeTables)).toEqual(languageCodes);
  });

  it("a partial table falls back to English entry by entry", () => {
    const ko = localeTable("ko");
    expect(ko.Home.NewChat).toBe(localeTables.ko.Home?.NewChat);
    expect(ko.Home.NewChat).not.toBe(en.Home.NewChat);
    expect(localeTables.ko.Store?.Prompt).toBeUndefined();
    expect(ko.Store.Prompt.Topic).toBe(en.Store.Prompt.Topic);
    expect(ko.Store.Prompt.History("S")).toBe(en.Store.Prompt.History("S"));
    // merging never changes the English table itself
    expect(en.Home.NewChat).toBe("New Chat");
  });

  it("quoted entries and built texts", () => {
    const zh = localeTable("cn");
    expect(zh.Chat.SubTitle(3)).toBe("共 3 条对话");
    expect(zh.Chat.Input("Enter")).toBe("Enter 发送，Shift + Enter 换行，/ 触发补全，: 触发命令");
    expect(zh.Chat.Input("Ctrl + Enter")).toBe("Ctrl + Enter 发送，/ 触发补全，: 触发命令");
    expect(en.Chat.Input("Enter")).toBe("Enter to send, Shift + Enter to wrap, / to search prompts, : to use commands");
    expect(zh.Store.Prompt.History("摘要")).toBe("这是历史聊天总结作为前情提要：摘要");
    expect(zh.SdPanel.ParamIsRequired(zh.SdPanel.Prompt)).toBe("画面提示不能为空");
    expect(zh.Settings.Update.FoundUpdate("v1.2")).toBe("发现新版本：v1.2");
    expect(zh.Error.Unauthorized).toContain("(/#/auth)");
  });

  it("the unauthorised hint of the desktop build points to the settings", async () => {
    const meta = document.createElement("meta");
    meta.name = "config";
    meta.content = JSON.stringify({ isApp: true });
    document.head.append(meta);
    try {
      vi.resetModules();
      const app = await import("./i18n");
      expect(app.localeTable("cn").Error.Unauthorized).toBe(
        "😆 对话遇到了一些问题，不用慌:\n       \\ 1️⃣ 请点击[这里](/#/settings)配置你的 API 密钥 ⚙️",
      );
      const english = app.localeTable("en").Error.Unauthorized;
      expect(english).not.toContain("/#/auth");
      expect(english.match(/\]\(\/#\/[a-z]+\)/g)).toEqual(["](/#/login)", "](/#/settings)"]);
    } finally {
      meta.remove();
      vi.resetModules();
    }
  });

  // Every table uses only entries of the reference table, with the same kind
  // of value; English has every one of them.
  function shapeProblems(ref: unknown, table: unknown, path: string, complete: boolean): string[] {
    if (typeof ref === "function" || typeof ref === "string") {
      return typeof table === typeof ref ? [] : [`${path}: ${typeof table} instead of ${typeof ref}`];
    }
    if (typeof table !== "object" || table === null) return [`${path}: not a group`];
    const refGroup = ref as Record<string, unknown>;
    const group = table as Record<string, unknown>;
    const problems = Object.keys(group)
      .filter((key) => !Object.prototype.hasOwnProperty.call(refGroup, key))
      .map((key) => `${path}.${key}: unknown entry`);
    for (const key of Object.keys(refGroup)) {
      if (key in group) problems.push(...shapeProblems(refGroup[key], group[key], `${path}.${key}`, complete));
      else if (complete) problems.push(`${path}.${key}: missing`);
    }
    return problems;
  }

  it.each(languageCodes)("%s has the 26 groups and only entries of the reference table", (code) => {
    expect(Object.keys(cn)).toHaveLength(26);
    expect(Object.keys(localeTables[code])).toEqual(Object.keys(cn));
    const complete = code === "en" || code === "cn";
    expect(shapeProblems(cn, localeTables[code], code, complete)).toEqual([]);
  });
});
