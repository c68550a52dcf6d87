import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { StoreName } from "../foundation/constants";
import { mergeAppState, setAppStateMerger } from "../foundation/persist";
import { notify, setNotifier } from "../foundation/utils";
import { strings } from "../foundation/i18n";
import { getAccessToken, setConversationProvider, setSessionProvider } from "../client/session";
import { useChatStore } from "../store/chat";
import { makeEmptySession, makeMessage } from "../store/records";
import { setSyncTrigger, setToastPresenter } from "../store/hooks";
import { useUserStore } from "../account/user";
import { wireApplication } from "./wiring";

afterEach(() => {
  setNotifier(() => undefined);
  setSessionProvider(undefined);
  setConversationProvider(undefined);
  setSyncTrigger(undefined);
  setToastPresenter(undefined);
  setAppStateMerger(StoreName.Chat, undefined);
  document.body.innerHTML = "";
});

describe("the composition root", () => {
  test("nothing is wired until wireApplication runs", () => {
    useUserStore.setState({ accessToken: "tok-1" });
    expect(getAccessToken()).toBe("");
    act(() => notify("已写入剪贴板"));
    expect(screen.queryByRole("status")).toBeNull();
  });

  test("foundation notices become toasts and the model layer reads the signed-in token", () => {
    wireApplication();
    act(() => notify("已写入剪贴板"));
    expect(screen.getByRole("status")).toHaveTextContent("已写入剪贴板");
    useUserStore.setState({ accessToken: "tok-2" });
    expect(getAccessToken()).toBe("tok-2");
  });

  test("a deleted conversation shows the undo toast, and undo brings it back", async () => {
    wireApplication();
    const kept = { ...makeEmptySession(), topic: "保留" };
    const gone = { ...makeEmptySession(), topic: "删除我" };
    useChatStore.setState({ sessions: [gone, kept], currentSessionIndex: 0, deletedSessionIds: [] });
    act(() => useChatStore.getState().deleteSession(0));
    expect(useChatStore.getState().sessions.map((s) => s.topic)).toEqual(["保留"]);
    expect(screen.getByText(strings.Home.DeleteToast)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: strings.Home.Revert }));
    expect(useChatStore.getState().sessions.map((s) => s.topic)).toEqual(["删除我", "保留"]);
    expect(useChatStore.getState().deletedSessionIds).toEqual([]);
  });

  test("synchronisation merges conversations by the conversation layer's rules", () => {
    const local = { ...makeEmptySession(), id: "s1", messages: [makeMessage({ id: "m1", content: "a" })] };
    const remote = { ...local, messages: [makeMessage({ id: "m2", content: "b" })] };
    const run = () =>
      mergeAppState(
        { [StoreName.Chat]: { sessions: [structuredClone(local)], deletedSessionIds: [] } },
        { [StoreName.Chat]: { sessions: [structuredClone(remote)], deletedSessionIds: [] } },
      )[StoreName.Chat]!.sessions as { messages: { id: string }[] }[];
    expect(run()[0].messages.map((m) => m.id)).toEqual(["m1"]);
    wireApplication();
    expect(run()[0].messages.map((m) => m.id).sort()).toEqual(["m1", "m2"]);
  });

});
