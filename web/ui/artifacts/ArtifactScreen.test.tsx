import { render, screen, waitFor } from "@testing-library/react";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import ArtifactScreen from "./ArtifactScreen";

// The artifact store as the backend answers it: GET ?id= gives the HTML, unknown ids 404.
let server: Server;
let url: string;
const pages: Record<string, string> = {
  page1: "<!DOCTYPE html><html><head><title>季度报告</title></head><body><h1>报告</h1></body></html>",
};

beforeAll(async () => {
  server = createServer((req, res) => {
    const id = new URL(req.url!, "http://x").searchParams.get("id") ?? "";
    if (req.method === "GET" && pages[id]) {
      res.writeHead(200, { "Content-Type": "text/html" }).end(pages[id]);
    } else {
      res.writeHead(404).end("not found");
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/artifacts`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function open(id: string) {
  return render(
    <MemoryRouter initialEntries={[`/artifacts/${id}`]}>
      <Routes>
        <Route path="/artifacts/:id" element={<ArtifactScreen storeUrl={url} />} />
      </Routes>
    </MemoryRouter>,
  );
}

test("a shared page loads into the sandboxed frame with its share button", async () => {
  const { container } = open("page1");
  expect(screen.getByRole("status", { name: "加载中" })).toBeInTheDocument();
  expect(screen.getByRole("heading", { name: "Veyra" })).toBeInTheDocument();
  const frame = await waitFor(() => {
    const f = container.querySelector("iframe");
    expect(f).not.toBeNull();
    return f!;
  });
  expect(frame.getAttribute("sandbox")).toBe("allow-forms allow-modals allow-scripts");
  expect(frame.getAttribute("srcdoc")).toContain("<h1>报告</h1>");
  expect(frame.getAttribute("srcdoc")!.startsWith("<!DOCTYPE html>")).toBe(true);
  expect(screen.getByRole("button", { name: "分享页面" })).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "刷新" })).toBeInTheDocument();
});

test.each([["missing"], ["a/../../etc"]])("an unknown id %j shows the failure and offers a retry", async (id) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const { container } = open(encodeURIComponent(id));
  const alert = await screen.findByRole("alert");
  expect(alert).toHaveTextContent("分享失败");
  expect(alert).toHaveTextContent("HTTP 404");
  expect(screen.getByRole("button", { name: "重试" })).toBeInTheDocument();
  // The toast says it too.
  expect(document.querySelector(".toast-container")).toHaveTextContent("分享失败");
  expect(container.querySelector("iframe")).toBeNull();
});
