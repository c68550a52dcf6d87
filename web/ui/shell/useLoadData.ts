import { useEffect } from "react";
import { getModelClient } from "../../client/api";
import { useAppConfig } from "../../foundation/config";
import type { ModelEntry } from "../../foundation/models";

/** Once the configuration is restored: asks the configured provider for its models and merges them in. */
export function useLoadData(): void {
  const hydrated = useAppConfig((s) => s._hasHydrated);
  useEffect(() => {
    if (!hydrated) return;
    let cancelled = false;
    const providerName = useAppConfig.getState().modelConfig.providerName;
    getModelClient(providerName)
      .llm.models()
      .then((models) => {
        if (!cancelled) useAppConfig.getState().mergeModels(models as ModelEntry[]);
      })
      .catch((e) => console.error("[Models] failed to load the model list", e));
    return () => {
      cancelled = true;
    };
  }, [hydrated]);
}
