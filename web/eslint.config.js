// Lint rules that keep the layers of the web app apart:
// foundation ← client ← store ← account ← workbench, ui (never the reverse),
// and no import cycles. A lower layer that needs something of a higher one is
// handed it through a registry wired in ui/main.tsx.
import tseslint from "typescript-eslint";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";

const layers = ["foundation", "client", "store", "account", "workbench", "ui"];
const above = (layer) => layers.slice(layers.indexOf(layer) + 1).filter((l) => !(layer === "workbench" && l === "ui"));

export default [
  { ignores: ["dist/**", "node_modules/**", "public/**", "**/*.d.ts"] },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaVersion: "latest", sourceType: "module" } },
    plugins: { import: importPlugin, "react-hooks": reactHooks },
    settings: {
      "import/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import/resolver": { typescript: { project: "./tsconfig.json" }, node: true },
    },
    rules: {
      "import/no-restricted-paths": [
        "error",
        {
          zones: layers
            .filter((layer) => above(layer).length > 0)
            .map((layer) => ({
              target: `./${layer}`,
              from: above(layer).map((l) => `./${l}`),
              message: `${layer}/ is below ${above(layer).join(", ")}/: hand it what it needs through a registry wired in ui/main.tsx`,
            }))
            .concat([
              {
                target: ["./foundation", "./client", "./store", "./account", "./workbench", "./ui"],
                from: "./ui/main.tsx",
                message: "ui/main.tsx is the composition root: nothing imports it",
              },
            ]),
        },
      ],
      "import/no-cycle": ["error", { ignoreExternal: true }],
    },
  },
  {
    // Hooks only in components and hooks (test fixtures have their own `use`).
    files: ["**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}", "**/testing/**"],
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: { "react-hooks/rules-of-hooks": "error" },
  },
];
