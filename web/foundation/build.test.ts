import { buildInfoFromEnv, readBuildInfo } from "./build";
import { buildInfoPlugin } from "./build-plugin";

afterEach(() => document.head.querySelectorAll("meta[name='config']").forEach((m) => m.remove()));

test("without the build element every field is absent", () => {
  expect(readBuildInfo()).toEqual({});
});

test("the page reads back what the build wrote", () => {
  const info = buildInfoFromEnv(
    { BUILD_MODE: "export", BUILD_APP: "1" },
    { packageVersion: "2.16.11", commitDate: "1700000000000", commitHash: "abc" },
  );
  const html = buildInfoPlugin(info).transformIndexHtml("<html><head></head><body></body></html>");
  document.head.innerHTML = new DOMParser().parseFromString(html, "text/html").head.innerHTML;
  expect(readBuildInfo()).toEqual({
    version: "v2.16.11",
    commitDate: "1700000000000",
    commitHash: "abc",
    buildMode: "export",
    isApp: true,
    template: "{{input}}",
  });
});

test.each([
  [{}, { buildMode: "standalone", isApp: false, commitHash: "unknown", template: "{{input}}" }],
  [{ BUILD_APP: "" }, { isApp: false }],
  [{ VITE_BUILD_APP: "1", VITE_BUILD_MODE: "export" }, { isApp: true, buildMode: "export" }],
  [{ DEFAULT_INPUT_TEMPLATE: "Q: {{input}}" }, { template: "Q: {{input}}" }],
])("build variables %j", (env, expected) => {
  expect(buildInfoFromEnv(env)).toMatchObject(expected);
});
