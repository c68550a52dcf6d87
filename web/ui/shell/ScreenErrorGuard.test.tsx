// A screen that throws while rendering shows the guard; "Clear All Data" asks, saves the backup, then clears.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useChatStore } from "../../store/chat";
import { setBackupExporter } from "./registry";
import { ScreenErrorGuard } from "./ScreenErrorGuard";

function Broken(): never {
  throw new Error("会话数据损坏");
}

let steps: string[];
beforeEach(() => {
  steps = [];
  vi.spyOn(console, "error").mockImplementation(() => {});
  useChatStore.setState({ clearAllData: async () => void steps.push("clear") });
  // The browser download of the backup file is a click on a link with a file name.
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    if (/^Backup-.*\.json$/.test(this.getAttribute("download") ?? "")) steps.push("backup file");
  });
});
afterEach(() => {
  setBackupExporter(undefined);
  vi.restoreAllMocks();
});

function showGuard() {
  render(
    <ScreenErrorGuard>
      <Broken />
    </ScreenErrorGuard>,
  );
  expect(screen.getByRole("heading", { name: "Oops, something went wrong!" })).toBeInTheDocument();
  expect(screen.getByText("会话数据损坏")).toBeInTheDocument();
  expect(screen.getByText(/at Broken/)).toBeInTheDocument();
}

test("children that render fine show as they are", () => {
  render(
    <ScreenErrorGuard>
      <p>正常内容</p>
    </ScreenErrorGuard>,
  );
  expect(screen.getByText("正常内容")).toBeInTheDocument();
  expect(screen.queryByRole("alert")).toBeNull();
});

test.each([
  { name: "confirmed: the backup file is saved, then everything cleared", answer: "确认", exporter: undefined, steps: ["backup file", "clear"] },
  { name: "confirmed with another exporter wired: that one first", answer: "确认", exporter: "ok", steps: ["backup", "clear"] },
  { name: "confirmed with a failing backup: still cleared", answer: "确认", exporter: "fail", steps: ["backup", "clear"] },
  { name: "cancelled: nothing happens", answer: "取消", exporter: "ok", steps: [] },
])("$name", async ({ answer, exporter, steps: expected }) => {
  if (exporter) {
    setBackupExporter(async () => {
      steps.push("backup");
      if (exporter === "fail") throw new Error("disk full");
    });
  }
  showGuard();
  fireEvent.click(screen.getByRole("button", { name: "Clear All Data" }));
  const dialog = await screen.findByRole("dialog");
  expect(dialog).toHaveTextContent("确认重置所有设置？");
  await act(async () => fireEvent.click(screen.getByRole("button", { name: answer })));
  await waitFor(() => expect(steps).toEqual(expected));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 20));
  });
  expect(steps).toEqual(expected);
});
