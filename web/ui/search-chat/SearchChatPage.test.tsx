vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { useChatStore } from "../../store/chat";
import { makeEmptySession, makeMessage } from "../../store/records";
import SearchChatPage from "./SearchChatPage";

function session(topic: string, ...texts: string[]) {
  const s = makeEmptySession();
  s.topic = topic;
  s.messages = texts.map((content) => makeMessage({ content }));
  return s;
}

beforeEach(async () => {
  await vi.waitFor(() => expect(useChatStore.getState()._hasHydrated).toBe(true));
  useChatStore.setState({
    sessions: [session("预算", "年度预算"), session("合同审查", "xxabyyAB", "附件 AB 条款"), session("闲聊", "你好")],
    currentSessionIndex: 0,
  });
  render(
    <MemoryRouter initialEntries={["/search-chat"]}>
      <Routes>
        <Route path="/search-chat" element={<SearchChatPage />} />
        <Route path="/chat" element={<div>chat screen</div>} />
      </Routes>
    </MemoryRouter>,
  );
});

test("Enter searches at once; a result shows its excerpts and opens its conversation", () => {
  const box = screen.getByRole("searchbox", { name: "输入搜索关键词" });
  expect(box).toHaveFocus();
  fireEvent.change(box, { target: { value: "AB" } });
  fireEvent.keyDown(box, { key: "Enter" });
  expect(screen.getByText("搜索到 1 条结果")).toBeInTheDocument();
  const excerpt = screen.getByRole("button", { name: /^合同审查/ }).lastElementChild!;
  expect(excerpt).toHaveTextContent("xxabyyAB... xxabyyAB... 附件 AB 条款");
  // Every occurrence, whatever its case, is marked.
  expect([...excerpt.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["ab", "AB", "ab", "AB", "AB"]);
  fireEvent.click(screen.getByRole("button", { name: "查看 合同审查" }));
  expect(screen.getByText("chat screen")).toBeInTheDocument();
  expect(useChatStore.getState().currentSessionIndex).toBe(1);
});

test("a search that finds nothing says so; before any search nothing is claimed", () => {
  const status = screen.getByRole("status");
  expect(status).toHaveTextContent("");
  const box = screen.getByRole("searchbox");
  fireEvent.change(box, { target: { value: "不存在的词" } });
  fireEvent.keyDown(box, { key: "Enter" });
  expect(status).toHaveTextContent("没有找到结果");
  fireEvent.change(box, { target: { value: "预算" } });
  fireEvent.keyDown(box, { key: "Enter" });
  expect(status).toHaveTextContent("");
});

test("a changed box is searched on the next poll without Enter", async () => {
  fireEvent.change(screen.getByRole("searchbox"), { target: { value: "预算" } });
  expect(screen.getByText("搜索到 0 条结果")).toBeInTheDocument();
  expect(await screen.findByText("搜索到 1 条结果", {}, { timeout: 2500 })).toBeInTheDocument();
  expect(screen.getByRole("button", { name: /^预算/ })).toHaveTextContent("年度预算");
});
