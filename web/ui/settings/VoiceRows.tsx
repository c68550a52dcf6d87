// Realtime voice and text-to-speech rows; each writes through to the configuration.
import { TTSConfigValidator, limitNumber, useAppConfig, type RealtimeConfig, type TtsConfig } from "../../foundation/config";
import { ttsEngines, ttsModels, ttsVoices } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { DropDown, SecretInput, SettingsList, SettingsRow } from "../kit";
import { RangeSlider, SwitchRow, TextField } from "./Controls";
import styles from "./Settings.module.css";

export const REALTIME_PROVIDERS = ["OpenAI", "Azure"] as const;
export const REALTIME_MODELS = ["gpt-4o-realtime-preview-2024-10-01"] as const;
export const REALTIME_VOICES = ["alloy", "shimmer", "echo"] as const;

/** A drop-down over a fixed list of texts, named by its row. */
export function ChoiceRow(props: {
  title: string;
  subTitle?: string;
  value: string;
  choices: readonly string[];
  onChange: (value: string) => void;
}) {
  return (
    <SettingsRow title={props.title} subTitle={props.subTitle}>
      <DropDown aria-label={props.title} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {props.choices.map((v) => (
          <option value={v} key={v}>
            {v}
          </option>
        ))}
      </DropDown>
    </SettingsRow>
  );
}

// `update` hands over a deep copy of the configuration, so the nested records may be changed in place.
const updateRealtime = (fn: (c: RealtimeConfig) => void) => useAppConfig.getState().update((s) => fn(s.realtimeConfig));
const updateTts = (fn: (c: TtsConfig) => void) => useAppConfig.getState().update((s) => fn(s.ttsConfig));

export function RealtimeRows() {
  const c = useAppConfig((s) => s.realtimeConfig);
  const t = strings.Settings.Realtime;
  return (
    <SettingsList>
      <SwitchRow title={t.Enable.Title} subTitle={t.Enable.SubTitle} checked={!!c.enable} onChange={(on) => updateRealtime((r) => void (r.enable = on))} />
      {c.enable && (
        <>
          <ChoiceRow title={t.Provider.Title} subTitle={t.Provider.SubTitle} value={c.provider} choices={REALTIME_PROVIDERS}
            onChange={(v) => updateRealtime((r) => void (r.provider = v))} />
          <ChoiceRow title={t.Model.Title} subTitle={t.Model.SubTitle} value={c.model} choices={REALTIME_MODELS}
            onChange={(v) => updateRealtime((r) => void (r.model = v))} />
          <SettingsRow title={t.ApiKey.Title}>
            <SecretInput className={styles.secret} ariaLabel={t.ApiKey.Title} placeholder={t.ApiKey.Placeholder} value={c.apiKey}
              onChange={(e) => {
                const v = e.currentTarget.value;
                updateRealtime((r) => void (r.apiKey = v));
              }} />
          </SettingsRow>
          {c.provider === "Azure" && (
            <>
              <SettingsRow title={t.Azure.Endpoint.Title}>
                <TextField type="url" ariaLabel={t.Azure.Endpoint.Title} value={c.azure.endpoint}
                  onChange={(v) => updateRealtime((r) => void (r.azure.endpoint = v))} />
              </SettingsRow>
              <SettingsRow title={t.Azure.Deployment.Title}>
                <TextField ariaLabel={t.Azure.Deployment.Title} value={c.azure.deployment}
                  onChange={(v) => updateRealtime((r) => void (r.azure.deployment = v))} />
              </SettingsRow>
            </>
          )}
          <ChoiceRow title={t.Voice.Title} subTitle={t.Voice.SubTitle} value={c.voice} choices={REALTIME_VOICES}
            onChange={(v) => updateRealtime((r) => void (r.voice = v))} />
          <SettingsRow title={t.Temperature.Title} subTitle={t.Temperature.SubTitle}>
            <RangeSlider ariaLabel={t.Temperature.Title} value={c.temperature} min={0.6} max={1} step={0.1} digits={1}
              onChange={(v) => updateRealtime((r) => void (r.temperature = limitNumber(v, 0.6, 1, 0.9)))} />
          </SettingsRow>
        </>
      )}
    </SettingsList>
  );
}

export function SpeechRows() {
  const c = useAppConfig((s) => s.ttsConfig);
  const t = strings.Settings.TTS;
  return (
    <SettingsList>
      <SwitchRow title={t.Enable.Title} subTitle={t.Enable.SubTitle} checked={!!c.enable} onChange={(on) => updateTts((x) => void (x.enable = on))} />
      <ChoiceRow title={t.Engine} value={c.engine} choices={ttsEngines}
        onChange={(v) => updateTts((x) => void (x.engine = TTSConfigValidator.engine(v)))} />
      {c.engine === "OpenAI-TTS" && (
        <>
          <ChoiceRow title={t.Model} value={c.model} choices={ttsModels}
            onChange={(v) => updateTts((x) => void (x.model = TTSConfigValidator.model(v)))} />
          <ChoiceRow title={t.Voice.Title} subTitle={t.Voice.SubTitle} value={c.voice} choices={ttsVoices}
            onChange={(v) => updateTts((x) => void (x.voice = TTSConfigValidator.voice(v)))} />
          <SettingsRow title={t.Speed.Title} subTitle={t.Speed.SubTitle}>
            <RangeSlider ariaLabel={t.Speed.Title} value={c.speed ?? 1} min={0.3} max={4} step={0.1} digits={1}
              onChange={(v) => updateTts((x) => void (x.speed = TTSConfigValidator.speed(v)))} />
          </SettingsRow>
        </>
      )}
    </SettingsList>
  );
}
