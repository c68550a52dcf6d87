import { act, fireEvent, render, screen } from "@testing-library/react";
import { askConfirm, askText, ChoiceList, flashToast, openModalDialog, SecretInput, SettingsRow } from "./index";

const settle = () => act(async () => {});
/** Runs code that mounts an overlay inside act(). */
function inAct<T>(fn: () => T): T {
  let out!: T;
  act(() => {
    out = fn();
  });
  return out;
}

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("askConfirm", () => {
  test.each([
    ["确认", true],
    ["取消", false],
  ])("%s answers %s and removes the dialog", async (label, expected) => {
    const answer = inAct(() => askConfirm("删除这条对话？"));
    await settle();
    expect(screen.getByRole("dialog")).toHaveTextContent("删除这条对话？");
    expect(screen.getByText("确认", { selector: "[role=dialog] div" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: label }));
    await expect(answer).resolves.toBe(expected);
    expect(document.querySelector(".modal-mask")).toBeNull();
  });

  test("the confirm button has the focus", async () => {
    void inAct(() => askConfirm("x"));
    await settle();
    expect(screen.getByRole("button", { name: "确认" })).toHaveFocus();
  });

  test.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "close" }))],
  ])("closed with %s it runs neither branch", async (_, closeIt) => {
    const yes = vi.fn();
    const no = vi.fn();
    void inAct(() => askConfirm("继续？")).then((ok) => (ok ? yes() : no()));
    await settle();
    closeIt();
    await settle();
    expect(document.querySelector(".modal-mask")).toBeNull();
    await new Promise((r) => setTimeout(r, 20));
    expect(yes).not.toHaveBeenCalled();
    expect(no).not.toHaveBeenCalled();
  });

  test("a click beside the dialog does nothing", async () => {
    void inAct(() => askConfirm("x"));
    await settle();
    fireEvent.click(document.querySelector(".modal-mask")!);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });
});

test("openModalDialog: a click on the overlay closes and calls on-close; Escape closes only the topmost", async () => {
  const onClose = vi.fn();
  inAct(() => openModalDialog({ title: "A", onClose }));
  const inner = vi.fn();
  inAct(() => openModalDialog({ title: "B", onClose: inner }));
  await settle();
  fireEvent.keyDown(window, { key: "Escape" });
  expect(inner).toHaveBeenCalledTimes(1);
  expect(onClose).not.toHaveBeenCalled();
  fireEvent.click(screen.getByRole("dialog")); // inside: stays
  expect(onClose).not.toHaveBeenCalled();
  fireEvent.click(document.querySelector(".modal-mask")!);
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(document.querySelector(".modal-mask")).toBeNull();
});

test("askText yields the edited text", async () => {
  const answer = inAct(() => askText("重命名", "旧名字", 2));
  await settle();
  const box = screen.getByRole("textbox") as HTMLTextAreaElement;
  expect(box).toHaveValue("旧名字");
  expect(box.rows).toBe(2);
  expect(box).toHaveFocus();
  fireEvent.change(box, { target: { value: "新名字" } });
  fireEvent.click(screen.getByRole("button", { name: "确认" }));
  await expect(answer).resolves.toBe("新名字");
});

describe("flashToast", () => {
  test("hides after its duration and is removed 300 ms later", () => {
    vi.useFakeTimers();
    inAct(() => flashToast("已保存", undefined, 1000));
    expect(screen.getByRole("status")).toHaveTextContent("已保存");
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole("status")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(300));
    expect(screen.queryByRole("status")).toBeNull();
  });

  test("a toast with an action disappears right after the action runs", () => {
    const undo = vi.fn();
    inAct(() => flashToast("已删除", { text: "撤销", onClick: undo }, 5000));
    fireEvent.click(screen.getByRole("button", { name: "撤销" }));
    expect(undo).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("已删除")).toBeNull();
  });
});

describe("ChoiceList", () => {
  const items = [
    { title: "GPT-4o", value: "gpt-4o" },
    { title: "DeepSeek", value: "deepseek-chat", subTitle: "DeepSeek" },
    { title: "Off", value: "off", disable: true },
  ];

  test("single mode selects one value and closes", () => {
    const onSelection = vi.fn();
    const onClose = vi.fn();
    render(<ChoiceList items={items} defaultSelectedValue="gpt-4o" onSelection={onSelection} onClose={onClose} />);
    expect(screen.getByRole("option", { name: /GPT-4o/ })).toHaveAttribute("aria-selected", "true");
    fireEvent.click(screen.getByRole("option", { name: /Off/ }));
    expect(onSelection).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("option", { name: /DeepSeek/ }));
    expect(onSelection).toHaveBeenCalledWith(["deepseek-chat"]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test("multiple mode toggles, reports the whole selection and stays open", () => {
    const onSelection = vi.fn();
    const onClose = vi.fn();
    render(<ChoiceList items={items} multiple defaultSelectedValue={["gpt-4o"]} onSelection={onSelection} onClose={onClose} />);
    fireEvent.click(screen.getByRole("option", { name: /DeepSeek/ }));
    expect(onSelection).toHaveBeenLastCalledWith(["gpt-4o", "deepseek-chat"]);
    fireEvent.click(screen.getByRole("option", { name: /GPT-4o/ }));
    expect(onSelection).toHaveBeenLastCalledWith(["deepseek-chat"]);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".choice-list")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

test("SecretInput switches between hidden and plain text", () => {
  render(
    <SettingsRow title="API Key" subTitle="使用自定义 Key">
      <SecretInput ariaLabel="key" defaultValue="sk-1" />
    </SettingsRow>,
  );
  const input = screen.getByLabelText("key");
  expect(input).toHaveAttribute("type", "password");
  fireEvent.click(screen.getByRole("button", { name: "show" }));
  expect(input).toHaveAttribute("type", "text");
  expect(screen.getByText("使用自定义 Key")).toBeInTheDocument();
});
