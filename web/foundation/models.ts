// The model table: the catalogue entries, custom-model texts and the default model.

export interface ProviderInfo {
  /** Lower-case id; the text after "@" in model keys. */
  id: string;
  /** A provider name or a custom name. */
  providerName: string;
  /** The id for built-in providers, "custom" for providers only custom models name. */
  providerType: string;
  /** Provider order. */
  sorted: number;
}

export interface ModelEntry {
  name: string;
  displayName?: string;
  available: boolean;
  sorted: number;
  provider?: ProviderInfo;
  isDefault?: boolean;
}

/** Splits a model key at its last "@": ("a@b@c") → ["a@b", "c"]; no "@" → [key, undefined]. */
export function splitModelKey(key: string): [string, string | undefined] {
  const at = key.lastIndexOf("@");
  if (at < 0) return [key, undefined];
  return [key.slice(0, at), key.slice(at + 1)];
}

/** The key of an entry: name, "@", provider id. */
export function modelKey(entry: Pick<ModelEntry, "name" | "provider">): string {
  return `${entry.name}@${entry.provider?.id}`;
}

// Sort numbers for custom providers and entries, stable for the page's life.
let customSortCounter = -1000;
const customSortNumbers = new Map<string, number>();
function customSortNumber(text: string): number {
  let n = customSortNumbers.get(text);
  if (n === undefined) {
    n = customSortCounter++;
    customSortNumbers.set(text, n);
  }
  return n;
}

function customProvider(text: string): ProviderInfo {
  return {
    id: text.toLowerCase(),
    providerName: text,
    providerType: "custom",
    sorted: customSortNumber(text),
  };
}

/**
 * Builds the sorted model table from the catalogue, the custom-model text
 * (comma-separated items "+name", "-name", "name@provider=label", "-all", …)
 * and the default model ("name" or "name@provider").
 */
export function buildModelTable(
  models: readonly ModelEntry[],
  customModels: string,
  defaultModel: string,
): ModelEntry[] {
  const table = new Map<string, ModelEntry>();
  for (const m of models) {
    const entry: ModelEntry = { ...m, displayName: m.name };
    delete entry.isDefault;
    table.set(modelKey(entry), entry);
  }

  const items = (customModels ?? "")
    .split(",")
    .filter((v) => !!v && v.length > 0);

  for (const raw of items) {
    const available = !raw.startsWith("-");
    const item = raw.startsWith("+") || raw.startsWith("-") ? raw.slice(1) : raw;
    const [key, rawLabel] = item.split("=");
    const label = rawLabel || undefined; // "name=" carries no label

    if (key === "all") {
      for (const entry of table.values()) entry.available = available;
      continue;
    }

    const [name, providerText] = splitModelKey(key);
    let matched = false;
    for (const entry of table.values()) {
      if (entry.name !== name) continue;
      if (providerText !== undefined && entry.provider?.id !== providerText) continue;
      matched = true;
      entry.available = available;
      let shownLabel = label;
      if (entry.provider?.id === "bytedance" && label !== undefined) {
        // ByteDance custom labels name the endpoint: the label is what is sent.
        shownLabel = entry.name;
        entry.name = label;
      }
      if (shownLabel !== undefined) entry.displayName = shownLabel;
    }
    if (matched) continue;

    let entryName = name;
    let shown = label;
    const provider = customProvider(providerText ?? name);
    if (label !== undefined && provider.providerName === "ByteDance") {
      entryName = label;
      shown = name;
    }
    const newKey = `${entryName}@${provider.id}`;
    table.set(newKey, {
      name: entryName,
      displayName: shown || entryName,
      available,
      provider,
      sorted: customSortNumber(newKey),
    });
  }

  if (defaultModel) {
    if (defaultModel.includes("@")) {
      const entry = table.get(defaultModel);
      if (entry) entry.isDefault = true;
    } else {
      for (const entry of table.values()) {
        if (entry.available && entry.name === defaultModel) {
          entry.isDefault = true;
          break;
        }
      }
    }
  }

  return [...table.values()].sort((a, b) => {
    if (a.provider && b.provider) {
      const byProvider = a.provider.sorted - b.provider.sorted;
      return byProvider !== 0 ? byProvider : a.sorted - b.sorted;
    }
    return a.sorted - b.sorted;
  });
}

/** The available entries of a table, as model pickers offer them. */
export function availableModels(table: readonly ModelEntry[]): ModelEntry[] {
  return table.filter((m) => m.available);
}
