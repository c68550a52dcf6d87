// The model-parameter rows of a model configuration: the global one on the
// settings screen, a mask's in the mask editor. Every change goes to
// `updateConfig` as a mutator that the owner applies to a copy.
import { useMemo } from "react";
import { useAccessStore } from "../../foundation/access";
import { ModelConfigValidator, limitNumber, useAppConfig, type ModelSettings } from "../../foundation/config";
import { ProviderName } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { availableModels, buildModelTable, splitModelKey, type ModelEntry } from "../../foundation/models";
import { DropDown, SettingsRow } from "../kit";
import { NumberField, RangeSlider, SwitchRow, TextField } from "./Controls";

/** The models the pickers offer: the configuration's table with both custom lists, available ones only. */
export function useAvailableModels(): ModelEntry[] {
  const [models, configCustom] = [useAppConfig((s) => s.models), useAppConfig((s) => s.customModels)];
  const [accessCustom, defaultModel] = [useAccessStore((s) => s.customModels), useAccessStore((s) => s.defaultModel)];
  return useMemo(() => {
    const custom = [configCustom, accessCustom].filter((text) => !!text).join(",");
    return availableModels(buildModelTable(models, custom, defaultModel));
  }, [models, configCustom, accessCustom, defaultModel]);
}

/** The value of a model option: model name, "@", provider name. */
export const modelOptionValue = (m: ModelEntry) => `${m.name}@${m.provider?.providerName ?? ""}`;

/** Models grouped by provider name, groups in first-seen order. */
export function groupModelsByProvider(models: readonly ModelEntry[]): [string, ModelEntry[]][] {
  const groups = new Map<string, ModelEntry[]>();
  for (const m of models) {
    const provider = m.provider?.providerName ?? "";
    const list = groups.get(provider) ?? [];
    list.push(m);
    groups.set(provider, list);
  }
  return [...groups];
}

/** A drop-down of models; a current choice no longer offered stays visible as the first option. */
function ModelPicker(props: {
  label: string;
  value: string;
  fallbackLabel: string;
  models: ModelEntry[];
  grouped: boolean;
  disabled?: boolean;
  onPick: (model: string, providerName: string | undefined) => void;
}) {
  const option = (m: ModelEntry) => (
    <option value={modelOptionValue(m)} key={modelOptionValue(m)}>
      {m.displayName ?? m.name}
    </option>
  );
  const offered = props.models.some((m) => modelOptionValue(m) === props.value);
  return (
    <DropDown
      align="left"
      aria-label={props.label}
      value={props.value}
      disabled={props.disabled}
      onChange={(e) => {
        const [model, providerName] = splitModelKey(e.currentTarget.value);
        props.onPick(model, providerName);
      }}
    >
      {!offered && <option value={props.value}>{props.fallbackLabel}</option>}
      {props.grouped
        ? groupModelsByProvider(props.models).map(([provider, list]) => (
            <optgroup label={provider} key={provider}>
              {list.map(option)}
            </optgroup>
          ))
        : props.models.map(option)}
    </DropDown>
  );
}

export interface ModelConfigListProps {
  modelConfig: ModelSettings;
  updateConfig: (updater: (config: ModelSettings) => void) => void;
  /** Shows the values without letting them change (a built-in mask). */
  readonly?: boolean;
}

export function ModelConfigList(props: ModelConfigListProps) {
  const c = props.modelConfig;
  const models = useAvailableModels();
  const t = strings.Settings;
  const ro = props.readonly;
  const set = (fn: (config: ModelSettings) => void) => {
    if (!ro) props.updateConfig(fn);
  };
  const slider = (
    label: string,
    value: number,
    range: [number, number, number],
    digits: number,
    apply: (cfg: ModelSettings, v: number) => void,
    title?: string,
  ) => (
    <RangeSlider
      ariaLabel={label}
      title={title}
      value={value}
      min={range[0]}
      max={range[1]}
      step={range[2]}
      digits={digits}
      disabled={ro}
      onChange={(v) => set((cfg) => apply(cfg, v))}
    />
  );

  return (
    <>
      <SettingsRow title={t.Model}>
        <ModelPicker
          label={t.Model}
          value={`${c.model}@${c.providerName}`}
          fallbackLabel={c.model}
          models={models}
          grouped
          disabled={ro}
          onPick={(model, providerName) =>
            set((cfg) => {
              cfg.model = ModelConfigValidator.model(model);
              cfg.providerName = providerName ?? cfg.providerName;
            })
          }
        />
      </SettingsRow>
      <SettingsRow title={t.Temperature.Title} subTitle={t.Temperature.SubTitle}>
        {slider(t.Temperature.Title, c.temperature ?? 1, [0, 1, 0.1], 1, (cfg, v) => {
          cfg.temperature = ModelConfigValidator.temperature(v);
        })}
      </SettingsRow>
      <SettingsRow title={t.TopP.Title} subTitle={t.TopP.SubTitle}>
        {slider(t.TopP.Title, c.top_p ?? 1, [0, 1, 0.1], 1, (cfg, v) => {
          cfg.top_p = ModelConfigValidator.top_p(v);
        })}
      </SettingsRow>
      <SettingsRow title={t.MaxTokens.Title} subTitle={t.MaxTokens.SubTitle}>
        <NumberField
          ariaLabel={t.MaxTokens.Title}
          min={1024}
          max={512000}
          value={c.max_tokens}
          disabled={ro}
          onChange={(v) => set((cfg) => void (cfg.max_tokens = ModelConfigValidator.max_tokens(v)))}
        />
      </SettingsRow>
      {c.providerName !== ProviderName.Google && (
        <>
          <SettingsRow title={t.PresencePenalty.Title} subTitle={t.PresencePenalty.SubTitle}>
            {slider(t.PresencePenalty.Title, c.presence_penalty ?? 0, [-2, 2, 0.1], 1, (cfg, v) => {
              cfg.presence_penalty = ModelConfigValidator.presence_penalty(v);
            })}
          </SettingsRow>
          <SettingsRow title={t.FrequencyPenalty.Title} subTitle={t.FrequencyPenalty.SubTitle}>
            {slider(t.FrequencyPenalty.Title, c.frequency_penalty ?? 0, [-2, 2, 0.1], 1, (cfg, v) => {
              cfg.frequency_penalty = ModelConfigValidator.frequency_penalty(v);
            })}
          </SettingsRow>
          <SwitchRow
            title={t.InjectSystemPrompts.Title}
            subTitle={t.InjectSystemPrompts.SubTitle}
            checked={!!c.enableInjectSystemPrompts}
            disabled={ro}
            onChange={(on) => set((cfg) => void (cfg.enableInjectSystemPrompts = on))}
          />
          <SettingsRow title={t.InputTemplate.Title} subTitle={t.InputTemplate.SubTitle}>
            <TextField
              ariaLabel={t.InputTemplate.Title}
              value={c.template ?? ""}
              disabled={ro}
              onChange={(v) => set((cfg) => void (cfg.template = v))}
            />
          </SettingsRow>
        </>
      )}
      <SettingsRow title={t.HistoryCount.Title} subTitle={t.HistoryCount.SubTitle}>
        {slider(
          t.HistoryCount.Title,
          c.historyMessageCount ?? 4,
          [0, 64, 1],
          0,
          (cfg, v) => void (cfg.historyMessageCount = limitNumber(v, 0, 64, 4)),
          String(c.historyMessageCount ?? 4),
        )}
      </SettingsRow>
      <SettingsRow title={t.CompressThreshold.Title} subTitle={t.CompressThreshold.SubTitle}>
        <NumberField
          ariaLabel={t.CompressThreshold.Title}
          min={500}
          max={4000}
          value={c.compressMessageLengthThreshold}
          disabled={ro}
          onChange={(v) =>
            set((cfg) => void (cfg.compressMessageLengthThreshold = limitNumber(v, 500, 4000, 1000)))
          }
        />
      </SettingsRow>
      <SwitchRow
        title={strings.Memory.Title}
        subTitle={strings.Memory.Send}
        checked={!!c.sendMemory}
        disabled={ro}
        onChange={(on) => set((cfg) => void (cfg.sendMemory = on))}
      />
      <SettingsRow title={t.CompressModel.Title} subTitle={t.CompressModel.SubTitle}>
        <ModelPicker
          label={t.CompressModel.Title}
          value={`${c.compressModel}@${c.compressProviderName}`}
          fallbackLabel={c.compressModel || "自动选择"}
          models={models}
          grouped={false}
          disabled={ro}
          onPick={(model, providerName) =>
            set((cfg) => {
              cfg.compressModel = model;
              cfg.compressProviderName = providerName ?? "";
            })
          }
        />
      </SettingsRow>
    </>
  );
}

/** The name the screen's description uses for the same rows. */
export const ModelParamsForm = ModelConfigList;

export default ModelConfigList;
