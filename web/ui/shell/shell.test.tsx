// The root's page-wide effects and the access-code screen.
vi.hoisted(() => localStorage.setItem("lang", "cn"));

import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { useAccessStore } from "../../foundation/access";
import { resetBuildInfoCache } from "../../foundation/build";
import { useAppConfig, type Theme } from "../../foundation/config";
import { AuthScreen } from "./AuthScreen";
import { Home, UPDATE_CHECK_DELAY_MS } from "./Home";
import { setStartupUpdateChecks } from "./registry";
import { useSwitchTheme } from "./useSwitchTheme";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setStartupUpdateChecks({});
});

describe("theme", () => {
  function ThemeProbe() {
    useSwitchTheme();
    return null;
  }
  const meta = (scheme: string) =>
    document.head.querySelector(`meta[name="theme-color"][media*="${scheme}"]`)?.getAttribute("content");

  test.each<[Theme, string[], string, string]>([
    ["dark", ["dark"], "--tc", "--tc"],
    ["light", ["light"], "--tc", "--tc"],
    ["auto", [], "#151515", "#fafafa"],
  ])("%s puts classes %j on the body", (theme, classes, dark, light) => {
    document.body.className = "light dark other";
    document.body.style.setProperty("--theme-color", "--tc");
    act(() => {
      useAppConfig.setState({ theme });
    });
    render(<ThemeProbe />);
    expect([...document.body.classList].filter((c) => c === "light" || c === "dark")).toEqual(classes);
    expect(document.body.classList.contains("other")).toBe(true);
    expect(meta("dark")).toBe(dark);
    expect(meta("light")).toBe(light);
  });
});

describe("root", () => {
  test("sets the document language and the full height, then shows its children", async () => {
    render(<Home>内容</Home>);
    expect(await screen.findByText("内容")).toBeInTheDocument();
    expect(document.documentElement.lang).toBe("zh-Hans");
    expect(document.body.style.getPropertyValue("--full-height")).toBe(`${window.innerHeight}px`);
  });

  test.each([
    ["run once each after 3000 ms", false, 1],
    ["are cancelled when the root goes first", true, 0],
  ])("the three update checks %s", async (_, unmountEarly, calls) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const checks = { portable: vi.fn(), installed: vi.fn(), android: vi.fn() };
    setStartupUpdateChecks(checks);
    const root = render(<Home>内容</Home>);
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_DELAY_MS - 1));
    expect(checks.portable).not.toHaveBeenCalled();
    if (unmountEarly) root.unmount();
    act(() => vi.advanceTimersByTime(1));
    await act(async () => {});
    for (const check of Object.values(checks)) expect(check).toHaveBeenCalledTimes(calls);
  });

  test("a failing update check is logged and leaves the others running", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const android = vi.fn();
    setStartupUpdateChecks({ installed: () => Promise.reject(new Error("offline")), android });
    render(<Home>内容</Home>);
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_DELAY_MS));
    vi.useRealTimers();
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("[Updater] installed check failed:", expect.any(Error)));
    expect(android).toHaveBeenCalledTimes(1);
  });
});

describe("access-code screen", () => {
  function Where() {
    return <div data-testid="where">{useLocation().pathname}</div>;
  }
  function show() {
    render(
      <MemoryRouter initialEntries={["/auth"]}>
        <Routes>
          <Route path="/auth" element={<AuthScreen />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );
  }
  const banner = () => screen.queryByText(/欢迎使用Veyra/);

  beforeEach(() => {
    localStorage.removeItem("bannerDismissed");
    useAccessStore.setState({ accessCode: "", openaiApiKey: "", googleApiKey: "", hideUserApiKey: false });
  });
  afterEach(() => {
    document.head.querySelector("meta[name='config']")?.remove();
    resetBuildInfoCache();
  });

  test("the banner shows until it is closed, and stays closed", () => {
    show();
    expect(banner()).toBeInTheDocument();
    expect(localStorage.getItem("bannerDismissed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem("bannerDismissed")).toBe("true");
  });

  test("a dismissed banner does not come back", () => {
    localStorage.setItem("bannerDismissed", "true");
    show();
    expect(banner()).toBeNull();
  });

  test("the fields write the access store and 确认 opens the chat", () => {
    show();
    fireEvent.change(screen.getByLabelText("在此处填写访问码"), { target: { value: "code-1" } });
    fireEvent.change(screen.getByLabelText("OpenAI API Key"), { target: { value: "sk-1" } });
    expect(useAccessStore.getState().accessCode).toBe("code-1");
    expect(useAccessStore.getState().openaiApiKey).toBe("sk-1");
    fireEvent.click(screen.getByRole("button", { name: "确认" }));
    expect(screen.getByTestId("where")).toHaveTextContent("/chat");
  });

  test("hidden user keys leave only the access code", () => {
    useAccessStore.setState({ hideUserApiKey: true });
    show();
    expect(screen.getByLabelText("在此处填写访问码")).toBeInTheDocument();
    expect(screen.queryByLabelText("OpenAI API Key")).toBeNull();
    expect(screen.queryByText("或者输入你的 OpenAI 或 Google AI 密钥")).toBeNull();
  });

  test("the desktop build goes to the settings at once", () => {
    const meta = document.createElement("meta");
    meta.name = "config";
    meta.content = JSON.stringify({ isApp: true });
    document.head.appendChild(meta);
    resetBuildInfoCache();
    show();
    expect(screen.getByTestId("where")).toHaveTextContent("/settings");
  });
});
