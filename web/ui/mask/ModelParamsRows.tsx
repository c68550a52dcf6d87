// The model-parameter rows of a model configuration (a mask's or the global one).
import { useMemo } from "react";
import { useAccessStore } from "../../foundation/access";
import { ModelConfigValidator, useAppConfig, type ModelSettings } from "../../foundation/config";
import { strings } from "../../foundation/i18n";
import { availableModels, buildModelTable, splitModelKey, type ModelEntry } from "../../foundation/models";
import { DropDown, SettingsRow } from "../kit";
import styles from "./Mask.module.css";

/** The available models of the configuration and access stores, as pickers offer them. */
export function useConfiguredModels(): ModelEntry[] {
  const models = useAppConfig((s) => s.models);
  const configCustom = useAppConfig((s) => s.customModels);
  const accessCustom = useAccessStore((s) => s.customModels);
  const defaultModel = useAccessStore((s) => s.defaultModel);
  return useMemo(
    () => availableModels(buildModelTable(models, [configCustom, accessCustom].filter(Boolean).join(","), defaultModel)),
    [models, configCustom, accessCustom, defaultModel],
  );
}

function groupByProvider(models: ModelEntry[]): [string, ModelEntry[]][] {
  const groups = new Map<string, ModelEntry[]>();
  for (const m of models) {
    const name = m.provider?.providerName ?? "";
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name)!.push(m);
  }
  return [...groups.entries()];
}

const keyOf = (m: ModelEntry) => `${m.name}@${m.provider?.providerName ?? ""}`;

function Slider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  digits: number;
  disabled?: boolean;
  onChange: (v: number) => void;
}) {
  return (
    <div className={styles.slider}>
      <span className={styles.sliderValue}>{props.value.toFixed(props.digits)}</span>
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.valueAsNumber)}
      />
    </div>
  );
}

export function ModelParamsRows(props: {
  modelConfig: ModelSettings;
  updateConfig: (updater: (config: ModelSettings) => void) => void;
  readonly?: boolean;
}) {
  const c = props.modelConfig;
  const models = useConfiguredModels();
  const t = strings.Settings;
  const set = (fn: (config: ModelSettings) => void) => {
    if (!props.readonly) props.updateConfig(fn);
  };
  const current = `${c.model}@${c.providerName}`;
  const hasCurrent = models.some((m) => keyOf(m) === current);
  const compressCurrent = `${c.compressModel}@${c.compressProviderName}`;
  const ro = props.readonly;
  return (
    <>
      <SettingsRow title={t.Model}>
        <DropDown
          align="left"
          aria-label={t.Model}
          value={current}
          disabled={ro}
          onChange={(e) => {
            const [model, providerName] = splitModelKey(e.currentTarget.value);
            set((cfg) => {
              cfg.model = ModelConfigValidator.model(model);
              cfg.providerName = providerName ?? cfg.providerName;
            });
          }}
        >
          {!hasCurrent && <option value={current}>{c.model}</option>}
          {groupByProvider(models).map(([provider, list]) => (
            <optgroup label={provider} key={provider}>
              {list.map((m) => (
                <option value={keyOf(m)} key={keyOf(m)}>
                  {m.displayName ?? m.name}
                </option>
              ))}
            </optgroup>
          ))}
        </DropDown>
      </SettingsRow>
      <SettingsRow title={t.Temperature.Title} subTitle={t.Temperature.SubTitle}>
        <Slider label={t.Temperature.Title} value={c.temperature ?? 1} min={0} max={1} step={0.1} digits={1} disabled={ro}
          onChange={(v) => set((cfg) => void (cfg.temperature = ModelConfigValidator.temperature(v)))} />
      </SettingsRow>
      <SettingsRow title={t.TopP.Title} subTitle={t.TopP.SubTitle}>
        <Slider label={t.TopP.Title} value={c.top_p ?? 1} min={0} max={1} step={0.1} digits={1} disabled={ro}
          onChange={(v) => set((cfg) => void (cfg.top_p = ModelConfigValidator.top_p(v)))} />
      </SettingsRow>
      <SettingsRow title={t.MaxTokens.Title} subTitle={t.MaxTokens.SubTitle}>
        <input type="number" aria-label={t.MaxTokens.Title} min={1024} max={512000} value={c.max_tokens} disabled={ro}
          onChange={(e) => set((cfg) => void (cfg.max_tokens = ModelConfigValidator.max_tokens(e.currentTarget.valueAsNumber)))} />
      </SettingsRow>
      {c.providerName !== "Google" && (
        <>
          <SettingsRow title={t.PresencePenalty.Title} subTitle={t.PresencePenalty.SubTitle}>
            <Slider label={t.PresencePenalty.Title} value={c.presence_penalty ?? 0} min={-2} max={2} step={0.1} digits={1} disabled={ro}
              onChange={(v) => set((cfg) => void (cfg.presence_penalty = ModelConfigValidator.presence_penalty(v)))} />
          </SettingsRow>
          <SettingsRow title={t.FrequencyPenalty.Title} subTitle={t.FrequencyPenalty.SubTitle}>
            <Slider label={t.FrequencyPenalty.Title} value={c.frequency_penalty ?? 0} min={-2} max={2} step={0.1} digits={1} disabled={ro}
              onChange={(v) => set((cfg) => void (cfg.frequency_penalty = ModelConfigValidator.frequency_penalty(v)))} />
          </SettingsRow>
          <SettingsRow title={t.InjectSystemPrompts.Title} subTitle={t.InjectSystemPrompts.SubTitle}>
            <input type="checkbox" aria-label={t.InjectSystemPrompts.Title} checked={!!c.enableInjectSystemPrompts} disabled={ro}
              onChange={(e) => set((cfg) => void (cfg.enableInjectSystemPrompts = e.currentTarget.checked))} />
          </SettingsRow>
          <SettingsRow title={t.InputTemplate.Title} subTitle={t.InputTemplate.SubTitle}>
            <input type="text" aria-label={t.InputTemplate.Title} value={c.template ?? ""} disabled={ro}
              onChange={(e) => set((cfg) => void (cfg.template = e.currentTarget.value))} />
          </SettingsRow>
        </>
      )}
      <SettingsRow title={t.HistoryCount.Title} subTitle={t.HistoryCount.SubTitle}>
        <Slider label={t.HistoryCount.Title} value={c.historyMessageCount ?? 4} min={0} max={64} step={1} digits={0} disabled={ro}
          onChange={(v) => set((cfg) => void (cfg.historyMessageCount = v))} />
      </SettingsRow>
      <SettingsRow title={t.CompressThreshold.Title} subTitle={t.CompressThreshold.SubTitle}>
        <input type="number" aria-label={t.CompressThreshold.Title} min={500} max={4000} value={c.compressMessageLengthThreshold} disabled={ro}
          onChange={(e) => set((cfg) => void (cfg.compressMessageLengthThreshold = e.currentTarget.valueAsNumber))} />
      </SettingsRow>
      <SettingsRow title={strings.Memory.Title} subTitle={strings.Memory.Send}>
        <input type="checkbox" aria-label={strings.Memory.Title} checked={!!c.sendMemory} disabled={ro}
          onChange={(e) => set((cfg) => void (cfg.sendMemory = e.currentTarget.checked))} />
      </SettingsRow>
      <SettingsRow title={t.CompressModel.Title} subTitle={t.CompressModel.SubTitle}>
        <DropDown
          align="left"
          aria-label={t.CompressModel.Title}
          value={compressCurrent}
          disabled={ro}
          onChange={(e) => {
            const [model, providerName] = splitModelKey(e.currentTarget.value);
            set((cfg) => {
              cfg.compressModel = model;
              cfg.compressProviderName = providerName ?? "";
            });
          }}
        >
          {!models.some((m) => keyOf(m) === compressCurrent) && <option value={compressCurrent}>{c.compressModel || "—"}</option>}
          {models.map((m) => (
            <option value={keyOf(m)} key={keyOf(m)}>
              {m.displayName ?? m.name}
            </option>
          ))}
        </DropDown>
      </SettingsRow>
    </>
  );
}
