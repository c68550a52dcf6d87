// The mask page, the mask editor, avatars, the context-message editor and the prompt library.
vi.setConfig({ testTimeout: 30000 });

// The stores load their built-in files while they are imported: serve the real files from the start.
vi.hoisted(() => {
  localStorage.setItem("lang", "cn");
  const served: Record<string, string> = { "/masks.json": "masks.json", "./prompts.json": "prompts.json" };
  vi.stubGlobal("fetch", async (url: string) => {
    const name = served[String(url)];
    if (!name) return new Response("", { status: 404 });
    const { readFile } = await import("node:fs/promises");
    return new Response(await readFile(new URL(`../../public/${name}`, `file://${__filename}`), "utf8"));
  });
});

import React from "react";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { useAppConfig } from "../../foundation/config";
import { useChatStore } from "../../store/chat";
import { builtinMaskRegistry, useMaskLibrary } from "../../store/mask";
import { usePromptLibrary, promptSearchIndex } from "../../store/prompt";
import { createEmptyMask, makeMessage, type Mask } from "../../store/records";
import { MaskAvatar, modelIconKind } from "./AvatarIcon";
import { ContextPrompts, withText } from "./ContextPrompts";
import { MaskConfig, maskShareLink } from "./MaskConfig";
import MaskPage, { importMasks } from "./MaskPage";

// The third-party emoji grid needs a real layout; a two-emoji grid stands in for it here
// (the real picker is looked at in the screenshots of ui/mask/preview).
vi.mock("./EmojiAvatarPicker", () => ({
  default: (props: { onEmojiClick: (code: string) => void }) => (
    <div>
      {["1f638", "1f4a1"].map((code) => (
        <button key={code} type="button" aria-label={`emoji ${code}`} onClick={() => props.onEmojiClick(code)} />
      ))}
    </div>
  ),
}));
import PromptLibrary from "./PromptLibrary";

beforeAll(async () => {
  await builtinMaskRegistry.load();
  await vi.waitFor(() => expect(useMaskLibrary.getState()._hasHydrated).toBe(true));
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
  await vi.waitFor(() => expect(promptSearchIndex.initialised).toBe(true));
});
afterAll(() => vi.unstubAllGlobals());
afterEach(cleanup);
beforeEach(() => {
  useMaskLibrary.setState({ masks: {}, language: undefined });
  useAppConfig.setState({ hideBuiltinMasks: false, enableArtifacts: true, enableCodeFold: true });
});

const settle = () => act(async () => {});

function renderPage() {
  return render(
    <MemoryRouter initialEntries={["/masks"]}>
      <Routes>
        <Route path="/masks" element={<MaskPage />} />
        <Route path="/chat" element={<div>CHAT SCREEN</div>} />
      </Routes>
    </MemoryRouter>,
  );
}
const rows = () => within(screen.getByRole("list", { name: "预设角色伙伴" })).getAllByRole("listitem");
const names = () => rows().map((r) => r.querySelector("div[class*=itemName]")?.textContent);

async function answerConfirm(label: "确认" | "取消") {
  await settle();
  fireEvent.click(within(screen.getAllByRole("dialog").at(-1)!).getByRole("button", { name: label }));
  await settle();
}

describe("mask page", () => {
  test("lists own masks first, then the 32 built-in ones, with their info line", () => {
    useMaskLibrary.getState().create({ name: "合同审查助手", createdAt: 5 });
    renderPage();
    expect(screen.getByRole("heading", { name: "预设角色伙伴" })).toBeInTheDocument();
    expect(screen.getByText("33 个预设角色定义")).toBeInTheDocument();
    expect(names().slice(0, 3)).toEqual(["合同审查助手", "AI文生图", "文案写手"]);
    expect(within(rows()[2]).getByText(/^包含 1 条预设对话 \/ 简体中文 \/ gpt-3.5-turbo$/)).toBeInTheDocument();
  });

  test.each([
    ["search ignores case", { search: "github" }, ["GitHub Copilot"], 32],
    ["search by part of a name", { search: "写手" }, ["文案写手", "英专写手", "小红书写手", "简历写手", "互联网写手"], 32],
    ["language filter", { lang: "en" }, ["GitHub Copilot", "Prompt Improvement", "CAN", "Expert"], 4],
    ["language and search", { lang: "tw", search: "寫手" }, ["文案寫手", "英專寫手", "小紅書寫手", "簡歷寫手", "互聯網寫手"], 14],
  ])("%s", (_, filter: { search?: string; lang?: string }, expected, count) => {
    renderPage();
    if (filter.lang) fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: filter.lang } });
    if (filter.search) fireEvent.change(screen.getByRole("searchbox", { name: "搜索角色伙伴" }), { target: { value: filter.search } });
    expect(names()).toEqual(expected);
    expect(screen.getByText(`${count} 个预设角色定义`)).toBeInTheDocument();
    expect(useMaskLibrary.getState().language).toBe(filter.lang);
  });

  test("with hideBuiltinMasks only own masks are listed", () => {
    useAppConfig.setState({ hideBuiltinMasks: true });
    useMaskLibrary.getState().create({ name: "我的伙伴" });
    renderPage();
    expect(names()).toEqual(["我的伙伴"]);
  });

  test("新建 opens the editor on a new own mask whose fields write through", () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "新建" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("编辑预设伙伴")).toBeInTheDocument();
    fireEvent.change(within(dialog).getByRole("textbox", { name: "角色名称" }), { target: { value: "审计助理" } });
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "结合国企大数据库" }));
    const [own] = Object.values(useMaskLibrary.getState().masks);
    expect(own).toMatchObject({ name: "审计助理", builtin: false, plugin: ["mcp_search_enterprise_database"] });
    fireEvent.click(within(dialog).getByRole("button", { name: "close" }));
    expect(names()[0]).toBe("审计助理");
  });

  test("a built-in mask opens read-only; 克隆预设 makes an own copy", () => {
    renderPage();
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "查看" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("编辑预设伙伴 （只读）")).toBeInTheDocument();
    const name = within(dialog).getByRole("textbox", { name: "角色名称" });
    expect(name).toHaveAttribute("readonly");
    expect(within(dialog).getByRole("checkbox", { name: "隐藏预设对话" })).toBeDisabled();
    fireEvent.click(within(dialog).getByRole("button", { name: "克隆预设" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    const [copy] = Object.values(useMaskLibrary.getState().masks);
    expect(copy).toMatchObject({ name: "文案写手", builtin: false });
    expect(typeof copy.id).toBe("string");
    expect(within(rows()[1]).queryByRole("button", { name: "删除" })).toBeNull();
  });

  test.each([
    ["确认", []],
    ["取消", ["要删除的"]],
  ] as const)("删除 answered %s", async (answer, left) => {
    useMaskLibrary.getState().create({ name: "要删除的" });
    renderPage();
    fireEvent.click(within(rows()[0]).getByRole("button", { name: "删除" }));
    await settle();
    expect(screen.getByText("确认删除？")).toBeInTheDocument();
    await answerConfirm(answer);
    expect(Object.values(useMaskLibrary.getState().masks).map((m) => m.name)).toEqual(left);
  });

  test("对话 starts a conversation from the mask and goes to the chat", () => {
    renderPage();
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "对话" }));
    expect(screen.getByText("CHAT SCREEN")).toBeInTheDocument();
    const session = useChatStore.getState().sessions[0];
    expect(session.topic).toBe("文案写手");
    expect(session.mask.modelConfig.model).toBe("gpt-3.5-turbo");
    expect(session.mask.context).toHaveLength(1);
  });
});

describe("importing masks", () => {
  test.each([
    ["a list of three, one without a name", JSON.stringify([{ name: "甲" }, { avatar: "1f600" }, { name: "乙" }]), ["甲", "乙"]],
    ["one named object", JSON.stringify({ name: "丙", avatar: "1f600" }), ["丙"]],
    ["an object without a name", JSON.stringify({ avatar: "1f600" }), []],
    ["a number", "42", []],
    ["not JSON", "{oops", []],
  ])("%s", (_, text, created) => {
    const names: string[] = [];
    importMasks(text, (m) => names.push(m.name!));
    expect(names).toEqual(created);
  });
});

describe("mask editor", () => {
  function Harness(props: { initial: Mask; sync?: boolean; onMask: (m: Mask) => void }) {
    const [mask, setMask] = React.useState(props.initial);
    return (
      <MaskConfig
        mask={mask}
        shouldSyncFromGlobal={props.sync}
        onChange={(m) => {
          setMask(m);
          props.onMask(m);
        }}
      />
    );
  }
  const edit = (initial: Partial<Mask> = {}, sync = false) => {
    let last: Mask | undefined;
    render(<Harness initial={{ ...createEmptyMask(), ...initial }} sync={sync} onMask={(m) => (last = m)} />);
    return () => last;
  };

  test("复制链接 copies the direct link of the mask", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    edit({ id: "abc123" });
    fireEvent.click(screen.getByRole("button", { name: "复制链接" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(`${location.protocol}//${location.host}/#/new-chat?mask=abc123`);
    expect(maskShareLink(100003, { protocol: "https:", host: "app.example" })).toBe("https://app.example/#/new-chat?mask=100003");
  });

  test("the avatar picker sets the avatar and closes; Escape closes only the picker", async () => {
    const closeDialog = vi.fn();
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeDialog();
    window.addEventListener("keydown", onKey);
    const last = edit({ avatar: "gpt-bot" });
    const avatar = screen.getByRole("button", { name: "角色头像" });
    fireEvent.click(avatar);
    fireEvent.click(await screen.findByRole("button", { name: "emoji 1f4a1" }));
    expect(last()?.avatar).toBe("1f4a1");
    expect(screen.queryByRole("button", { name: "emoji 1f638" })).toBeNull();
    expect(avatar).toHaveFocus();

    fireEvent.click(avatar);
    await screen.findByRole("button", { name: "emoji 1f638" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("button", { name: "emoji 1f638" })).toBeNull();
    expect(closeDialog).not.toHaveBeenCalled();
    window.removeEventListener("keydown", onKey);
  });

  test("a model parameter change stores the configuration and stops following the global one", () => {
    const last = edit({ syncGlobalConfig: true });
    fireEvent.change(screen.getByRole("slider", { name: "随机性 (temperature)" }), { target: { value: "0.3" } });
    expect(last()?.modelConfig.temperature).toBe(0.3);
    expect(last()?.syncGlobalConfig).toBe(false);
  });

  test.each([
    ["确认", true],
    ["取消", false],
  ] as const)("使用全局设置 turned on and answered %s", async (answer, synced) => {
    const global = useAppConfig.getState().modelConfig;
    const last = edit({ syncGlobalConfig: false, modelConfig: { ...global, temperature: 0.1 } }, true);
    expect(screen.queryByRole("button", { name: "复制链接" })).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "使用全局设置" }));
    await settle();
    expect(screen.getByText("当前对话的自定义设置将会被自动覆盖，确认启用全局设置？")).toBeInTheDocument();
    await answerConfirm(answer);
    if (synced) expect(last()).toMatchObject({ syncGlobalConfig: true, modelConfig: { temperature: global.temperature } });
    else expect(last()).toBeUndefined();
  });

  test.each([
    [{ enableArtifacts: true, enableCodeFold: true }, ["启用Artifacts", "启用代码折叠"]],
    [{ enableArtifacts: false, enableCodeFold: true }, ["启用代码折叠"]],
    [{ enableArtifacts: false, enableCodeFold: false }, []],
  ])("configuration %o shows the rows %o", (config, shown) => {
    useAppConfig.setState(config);
    edit();
    for (const name of ["启用Artifacts", "启用代码折叠"]) {
      expect(!!screen.queryByRole("checkbox", { name })).toBe(shown.includes(name));
    }
  });
});

describe("avatars", () => {
  test.each([
    ["claude-3-5-sonnet-latest", "claude"],
    ["agent:veyra-general", "persona"],
    ["Agent:Veyra-x", "persona"],
    ["所有事项审计", "persona"],
    ["国企公文写作专家", "writer"],
    ["gpt-4o", "openai"],
    ["o3-mini", "openai"],
    ["gemini-1.5-pro", "gemini"],
    ["Meta-Llama-3", "meta"],
    ["codestral-latest", "mistral"],
    ["deepseek-chat", "deepseek"],
    ["qwen-max", "qwen"],
    ["ernie-4.0", "wenxin"],
    ["ep-20240101", "doubao"],
    ["cogview-3", "chatglm"],
    ["glm-4", "chatglm"],
    ["something-else", "bot"],
  ])("model %s shows the %s picture", (model, kind) => {
    expect(modelIconKind(model)).toBe(kind);
  });

  test.each([
    [{ avatar: "gpt-bot", model: "claude-3-5-sonnet-latest" }, "Claude"],
    [{ avatar: "gpt-bot", model: "agent:veyra-general" }, "Veyra"],
    [{ avatar: "agent-moryx", model: "gpt-4o" }, "Veyra"],
    [{ avatar: "1f638", model: "gpt-4o" }, "😸"],
    [{ avatar: "1f469-200d-2695-fe0f" }, "👩‍⚕️"],
  ])("MaskAvatar %o is %s", (props, label) => {
    render(<MaskAvatar {...props} />);
    expect(screen.getByRole("img", { name: label })).toBeInTheDocument();
  });
});

describe("context messages", () => {
  function Harness(props: { initial: Mask["context"]; onChange: (c: Mask["context"]) => void }) {
    const [context, setContext] = React.useState(props.initial);
    return (
      <ContextPrompts
        context={context}
        updateContext={(fn) => {
          const next = context.slice();
          fn(next);
          setContext(next);
          props.onChange(next);
        }}
      />
    );
  }

  test("an empty list offers 新增一条对话, which adds an empty user message without a date", () => {
    let ctx: Mask["context"] = [];
    render(<Harness initial={[]} onChange={(c) => (ctx = c)} />);
    fireEvent.click(screen.getByRole("button", { name: "新增一条对话" }));
    expect(ctx).toEqual([expect.objectContaining({ role: "user", content: "", date: "" })]);
  });

  test("insert after a row, change a role, edit a text and delete", () => {
    let ctx: Mask["context"] = [];
    const first = makeMessage({ role: "system", content: "你是审计助理" });
    const second = makeMessage({ role: "user", content: "第二条" });
    render(<Harness initial={[first, second]} onChange={(c) => (ctx = c)} />);
    fireEvent.click(screen.getByRole("button", { name: "在第 1 条后插入" }));
    expect(ctx.map((m) => m.content)).toEqual(["你是审计助理", "", "第二条"]);
    expect(ctx[1].role).toBe("user");
    fireEvent.change(screen.getByRole("combobox", { name: "第 2 条的角色" }), { target: { value: "assistant" } });
    fireEvent.change(screen.getByRole("textbox", { name: "第 2 条的内容" }), { target: { value: "好的" } });
    expect(ctx[1]).toMatchObject({ role: "assistant", content: "好的" });
    fireEvent.click(screen.getByRole("button", { name: "删除第 1 条" }));
    expect(ctx.map((m) => m.content)).toEqual(["好的", "第二条"]);
  });

  test("editing a message with images keeps them", () => {
    const m = makeMessage({
      content: [
        { type: "text", text: "旧" },
        { type: "image_url", image_url: { url: "data:a" } },
        { type: "image_url", image_url: { url: "data:b" } },
      ],
    } as never);
    expect(withText(m, "新").content).toEqual([
      { type: "text", text: "新" },
      { type: "image_url", image_url: { url: "data:a" } },
      { type: "image_url", image_url: { url: "data:b" } },
    ]);
    expect(withText(makeMessage({ content: "x" }), "y").content).toBe("y");
  });
});

describe("prompt library", () => {
  beforeEach(() => usePromptLibrary.setState({ prompts: {} }));
  const list = () => within(screen.getByRole("list", { name: "提示词列表" }));

  test("own prompts first, then built-in ones; search narrows the list", () => {
    usePromptLibrary.getState().add({ title: "我的周报", content: "本周……" });
    render(<PromptLibrary onClose={() => {}} />);
    const items = list().getAllByRole("listitem");
    expect(items).toHaveLength(50);
    expect(items[0]).toHaveTextContent("我的周报");
    expect(items[1]).toHaveTextContent("起草通知");
    // the rest of the 1 + 121 + 123 + 164 prompts come page by page
    fireEvent.click(screen.getByRole("button", { name: "显示更多（还有 359 条）" }));
    expect(list().getAllByRole("listitem")).toHaveLength(100);
    fireEvent.change(screen.getByRole("searchbox", { name: "搜索提示词" }), { target: { value: "会议纪要" } });
    expect(list().getAllByRole("listitem")[0]).toHaveTextContent("整理会议纪要");
  });

  test("新建 opens the editor on an Empty Prompt whose keystrokes are stored", () => {
    render(<PromptLibrary onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "新建" }));
    const editor = screen.getAllByRole("dialog").at(-1)!;
    expect(within(editor).getByText("编辑提示词")).toBeInTheDocument();
    expect(within(editor).getByRole("textbox", { name: "内容" })).toHaveValue("Empty Prompt Content");
    fireEvent.change(within(editor).getByRole("textbox", { name: "标题" }), { target: { value: "约谈提纲" } });
    expect(usePromptLibrary.getState().getUserPrompts()[0].title).toBe("约谈提纲");
    fireEvent.click(within(editor).getByRole("button", { name: "确认" }));
    expect(list().getAllByRole("listitem")[0]).toHaveTextContent("约谈提纲");
    fireEvent.click(list().getByRole("button", { name: "删除 约谈提纲" }));
    expect(usePromptLibrary.getState().getUserPrompts()).toEqual([]);
  });

  test("a built-in prompt opens read-only and has no delete button", () => {
    render(<PromptLibrary onClose={() => {}} />);
    expect(list().queryByRole("button", { name: "删除 起草通知" })).toBeNull();
    fireEvent.click(list().getAllByRole("button", { name: "查看 起草通知" })[0]);
    const editor = screen.getAllByRole("dialog").at(-1)!;
    expect(within(editor).getByRole("textbox", { name: "标题" })).toHaveAttribute("readonly");
    expect(within(editor).getByRole("textbox", { name: "内容" })).toHaveAttribute("readonly");
  });
});

