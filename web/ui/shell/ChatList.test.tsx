// The sidebar's conversation list reordered with the keyboard: the drag library's space and arrow
// keys, the real chat store underneath.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { useChatStore } from "../../store/chat";
import { makeEmptySession } from "../../store/records";
import { ChatList, DRAG_INSTRUCTIONS, dragAnnouncements } from "./NavPanel";

const TOPICS = ["甲", "乙", "丙", "丁"];
const KEY = { space: 32, escape: 27, up: 38, down: 40 } as const;

function showList(selected: number) {
  const sessions = TOPICS.map((topic) => Object.assign(makeEmptySession(), { topic }));
  useChatStore.setState({ sessions, currentSessionIndex: selected });
  render(
    <MemoryRouter initialEntries={["/chat"]}>
      <ChatList narrow={false} />
    </MemoryRouter>,
  );
}

const entry = (topic: string) =>
  within(screen.getByRole("list", { name: "会话列表" })).getByRole("button", { name: new RegExp(`^${topic}`) });
const order = () => useChatStore.getState().sessions.map((s) => s.topic);
/** The library's live region: what a screen reader was told last. */
const announced = () => document.querySelector("[id^='rfd-announcement-']")?.textContent;

/** The library animates with frames; let the lift, each move and the drop settle. */
async function press(target: Element, keyCode: number) {
  fireEvent.keyDown(target, { keyCode });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 30));
  });
}

async function keyboardDrag(topic: string, moves: number[], finish: number = KEY.space) {
  const handle = entry(topic);
  handle.focus();
  await press(handle, KEY.space);
  for (const key of moves) await press(handle, key);
  await press(handle, finish);
  // A dropped entry gets its transition end from the browser; jsdom sends none.
  const li = entry(topic).closest("li");
  if (li) fireEvent.transitionEnd(li, { propertyName: "transform" });
  await act(async () => {});
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("conversation list reordering", () => {
  test.each([
    { name: "the selected one moves down; the selection follows it", topic: "甲", moves: [KEY.down, KEY.down], selected: 0, order: ["乙", "丙", "甲", "丁"], then: 2, said: dragAnnouncements.moved(1, 3) },
    { name: "one from below passes the selected one; it shifts down", topic: "丁", moves: [KEY.up, KEY.up, KEY.up], selected: 1, order: ["丁", "甲", "乙", "丙"], then: 2, said: dragAnnouncements.moved(4, 1) },
    { name: "one from above passes the selected one; it shifts up", topic: "甲", moves: [KEY.down, KEY.down], selected: 2, order: ["乙", "丙", "甲", "丁"], then: 1, said: dragAnnouncements.moved(1, 3) },
    { name: "a move past the selected one's far side leaves it", topic: "丙", moves: [KEY.down], selected: 0, order: ["甲", "乙", "丁", "丙"], then: 0, said: dragAnnouncements.moved(3, 4) },
  ])("$name", async ({ topic, moves, selected, order: expected, then, said }) => {
    showList(selected);
    await keyboardDrag(topic, moves);
    expect(order()).toEqual(expected);
    expect(announced()).toBe(said);
    expect(useChatStore.getState().currentSessionIndex).toBe(then);
    expect(entry(TOPICS[selected])).toHaveAttribute("aria-current", "true");
    expect(screen.getAllByRole("button", { name: /^[甲乙丙丁]/ }).map((b) => b.textContent?.[0])).toEqual(expected);
  });

  test.each([
    ["dropped where it was lifted", [KEY.down, KEY.up], KEY.space],
    ["cancelled with Esc", [KEY.down, KEY.down], KEY.escape],
  ])("an entry %s leaves the order and the selection", async (_, moves, finish) => {
    showList(1);
    const before = useChatStore.getState().sessions;
    await keyboardDrag("甲", moves, finish);
    expect(useChatStore.getState().sessions).toBe(before);
    expect(useChatStore.getState().currentSessionIndex).toBe(1);
    expect(announced()).toBe(dragAnnouncements.stayed(1));
  });

  test("the entries tell screen readers how to move them and still open on click", async () => {
    showList(0);
    const handle = entry("乙");
    const described = handle.getAttribute("aria-describedby");
    expect(described && document.getElementById(described)).toHaveTextContent(DRAG_INSTRUCTIONS);
    fireEvent.click(handle);
    expect(useChatStore.getState().currentSessionIndex).toBe(1);
  });
});
