// Provider access: the provider drop-down with the chosen provider's address
// and credential rows, and the custom model list. Keys are SecretInputs; the
// access store keeps them sealed.
import { useEffect, useState } from "react";
import { deepseekEndpoint, useAccessStore, type AccessState } from "../../foundation/access";
import { isAppBuild } from "../../foundation/build";
import { useAppConfig } from "../../foundation/config";
import {
  AI302_BASE_URL,
  ALIBABA_BASE_URL,
  ANTHROPIC_BASE_URL,
  AZURE_EXAMPLE_ENDPOINT,
  BAIDU_BASE_URL,
  BYTEDANCE_BASE_URL,
  CHATGLM_BASE_URL,
  GEMINI_BASE_URL,
  IFLYTEK_BASE_URL,
  MOONSHOT_BASE_URL,
  OPENAI_BASE_URL,
  ProviderName,
  SILICONFLOW_BASE_URL,
  STABILITY_BASE_URL,
  SafetyThreshold,
  TENCENT_BASE_URL,
  XAI_BASE_URL,
} from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { DropDown, Icons, SecretInput, SettingsList, SettingsRow, ToolButton } from "../kit";
import { getUpdateChecker } from "./updates";
import { SwitchRow, TextField } from "./Controls";
import { writeAccess, writeConfig } from "./write";
import styles from "./Settings.module.css";

type AccessText = { Title: string; SubTitle: string; Placeholder?: string };
type StringField = { [K in keyof AccessState]: AccessState[K] extends string ? K : never }[keyof AccessState];

/** One row of a provider: an address, a key, a version text or the safety drop-down. */
type ProviderField =
  | { kind: "url"; field: StringField; text: AccessText; example: string }
  | { kind: "secret"; field: StringField; text: AccessText }
  | { kind: "text"; field: StringField; text: AccessText; placeholder: string }
  | { kind: "safety"; field: StringField; text: AccessText };

const A = () => strings.Settings.Access;

/** The rows of every provider, in the order the screen shows them. */
export function providerFields(provider: string): ProviderField[] {
  const a = A();
  const url = (field: StringField, text: AccessText, example: string): ProviderField => ({ kind: "url", field, text, example });
  const secret = (field: StringField, text: AccessText): ProviderField => ({ kind: "secret", field, text });
  switch (provider) {
    case ProviderName.OpenAI:
      return [url("openaiUrl", a.OpenAI.Endpoint, OPENAI_BASE_URL), secret("openaiApiKey", a.OpenAI.ApiKey)];
    case ProviderName.Azure:
      return [
        url("azureUrl", a.Azure.Endpoint, AZURE_EXAMPLE_ENDPOINT),
        secret("azureApiKey", a.Azure.ApiKey),
        { kind: "text", field: "azureApiVersion", text: a.Azure.ApiVersion, placeholder: "2023-08-01-preview" },
      ];
    case ProviderName.Google:
      return [
        url("googleUrl", a.Google.Endpoint, GEMINI_BASE_URL),
        secret("googleApiKey", a.Google.ApiKey),
        { kind: "text", field: "googleApiVersion", text: a.Google.ApiVersion, placeholder: "2023-08-01-preview" },
        { kind: "safety", field: "googleSafetySettings", text: a.Google.GoogleSafetySettings },
      ];
    case ProviderName.Anthropic:
      return [
        url("anthropicUrl", a.Anthropic.Endpoint, ANTHROPIC_BASE_URL),
        secret("anthropicApiKey", a.Anthropic.ApiKey),
        { kind: "text", field: "anthropicApiVersion", text: a.Anthropic.ApiVersion, placeholder: "2023-06-01" },
      ];
    case ProviderName.Baidu:
      return [url("baiduUrl", a.Baidu.Endpoint, BAIDU_BASE_URL), secret("baiduApiKey", a.Baidu.ApiKey), secret("baiduSecretKey", a.Baidu.SecretKey)];
    case ProviderName.Tencent:
      return [
        url("tencentUrl", a.Tencent.Endpoint, TENCENT_BASE_URL),
        secret("tencentSecretId", a.Tencent.ApiKey),
        secret("tencentSecretKey", a.Tencent.SecretKey),
      ];
    case ProviderName.ByteDance:
      return [url("bytedanceUrl", a.ByteDance.Endpoint, BYTEDANCE_BASE_URL), secret("bytedanceApiKey", a.ByteDance.ApiKey)];
    case ProviderName.Alibaba:
      return [url("alibabaUrl", a.Alibaba.Endpoint, ALIBABA_BASE_URL), secret("alibabaApiKey", a.Alibaba.ApiKey)];
    case ProviderName.Moonshot:
      return [url("moonshotUrl", a.Moonshot.Endpoint, MOONSHOT_BASE_URL), secret("moonshotApiKey", a.Moonshot.ApiKey)];
    case ProviderName.DeepSeek:
      return [url("deepseekUrl", a.DeepSeek.Endpoint, deepseekEndpoint()), secret("deepseekApiKey", a.DeepSeek.ApiKey)];
    case ProviderName.XAI:
      return [url("xaiUrl", a.XAI.Endpoint, XAI_BASE_URL), secret("xaiApiKey", a.XAI.ApiKey)];
    case ProviderName.ChatGLM:
      return [url("chatglmUrl", a.ChatGLM.Endpoint, CHATGLM_BASE_URL), secret("chatglmApiKey", a.ChatGLM.ApiKey)];
    case ProviderName.SiliconFlow:
      return [url("siliconflowUrl", a.SiliconFlow.Endpoint, SILICONFLOW_BASE_URL), secret("siliconflowApiKey", a.SiliconFlow.ApiKey)];
    case ProviderName.Stability:
      return [url("stabilityUrl", a.Stability.Endpoint, STABILITY_BASE_URL), secret("stabilityApiKey", a.Stability.ApiKey)];
    case ProviderName.Iflytek:
      return [
        url("iflytekUrl", a.Iflytek.Endpoint, IFLYTEK_BASE_URL),
        secret("iflytekApiKey", a.Iflytek.ApiKey),
        secret("iflytekApiSecret", a.Iflytek.ApiSecret),
      ];
    case ProviderName["302.AI"]:
      return [url("ai302Url", a.AI302.Endpoint, AI302_BASE_URL), secret("ai302ApiKey", a.AI302.ApiKey)];
    default:
      return [];
  }
}

/** An address subtitle ending in "样例：" / "示例：" / "Example:" is followed by the example address. */
export function endpointSubtitle(subTitle: string, example: string): string {
  return /[：:]\s*$/.test(subTitle) ? subTitle + example : subTitle;
}

const setAccess = (field: StringField, value: string) => writeAccess({ [field]: value } as Partial<AccessState>);

function FieldRow(props: { spec: ProviderField }) {
  const spec = props.spec;
  const value = useAccessStore((s) => s[spec.field]) as string;
  const title = spec.text.Title;
  switch (spec.kind) {
    case "url":
      return (
        <SettingsRow title={title} subTitle={endpointSubtitle(spec.text.SubTitle, spec.example)}>
          <TextField type="url" ariaLabel={title} placeholder={spec.example} value={value} onChange={(v) => setAccess(spec.field, v)} />
        </SettingsRow>
      );
    case "secret":
      return (
        <SettingsRow title={title} subTitle={spec.text.SubTitle}>
          <SecretInput
            className={styles.secret}
            ariaLabel={title}
            placeholder={spec.text.Placeholder}
            value={value}
            onChange={(e) => setAccess(spec.field, e.currentTarget.value)}
          />
        </SettingsRow>
      );
    case "text":
      return (
        <SettingsRow title={title} subTitle={spec.text.SubTitle}>
          <TextField ariaLabel={title} placeholder={spec.placeholder} value={value} onChange={(v) => setAccess(spec.field, v)} />
        </SettingsRow>
      );
    case "safety":
      return (
        <SettingsRow title={title} subTitle={spec.text.SubTitle}>
          <DropDown aria-label={title} value={value} onChange={(e) => setAccess(spec.field, e.currentTarget.value)}>
            {Object.values(SafetyThreshold).map((v) => (
              <option value={v} key={v}>
                {v}
              </option>
            ))}
          </DropDown>
        </SettingsRow>
      );
  }
}

/** The balance query is hidden by the server switch, on the default OpenAI endpoint and for Azure. */
export function balanceHidden(s: Pick<AccessState, "hideBalanceQuery" | "openaiUrl" | "provider">): boolean {
  return s.hideBalanceQuery || s.openaiUrl.includes(OPENAI_BASE_URL) || s.provider === ProviderName.Azure;
}

/** "余额查询": this month's usage when the user may query it, refreshed on opening (cached) and on request. */
function BalanceRow(props: { authorized: boolean }) {
  const t = strings.Settings.Usage;
  const checkUsage = getUpdateChecker().checkUsage;
  const [usage, setUsage] = useState<{ used: number; subscription: number } | undefined>();
  const [checking, setChecking] = useState(false);
  const check = async (force: boolean) => {
    if (!checkUsage) return;
    setChecking(true);
    try {
      setUsage(await checkUsage(force));
    } catch (e) {
      console.error("[Usage]", e);
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => {
    if (props.authorized) void check(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.authorized]);
  if (!checkUsage) return null;
  const subTitle = !props.authorized
    ? t.NoAccess
    : checking
      ? t.IsChecking
      : t.SubTitle(usage?.used ?? "?", usage?.subscription ?? "?");
  return (
    <SettingsRow title={t.Title} subTitle={subTitle}>
      {props.authorized &&
        (checking ? (
          <span className={styles.spinner} role="status" aria-label={t.IsChecking}>
            <Icons.SpinnerIcon />
          </span>
        ) : (
          <ToolButton icon={<Icons.ReloadIcon />} text={t.Check} bordered onClick={() => void check(true)} />
        ))}
    </SettingsRow>
  );
}

export function ProviderAccessList() {
  const access = useAccessStore();
  const customModels = useAppConfig((s) => s.customModels);
  const a = A();
  const app = isAppBuild();
  const showProviders = !access.hideUserApiKey && access.useCustomConfig;
  return (
    <SettingsList id="custom-model">
      {!app && access.enabledAccessControl() && (
        <SettingsRow title={a.AccessCode.Title} subTitle={a.AccessCode.SubTitle}>
          <SecretInput
            className={styles.secret}
            ariaLabel={a.AccessCode.Title}
            placeholder={a.AccessCode.Placeholder}
            value={access.accessCode}
            onChange={(e) => writeAccess({ accessCode: e.currentTarget.value })}
          />
        </SettingsRow>
      )}
      {!app && !access.hideUserApiKey && (
        <SwitchRow
          title={a.CustomEndpoint.Title}
          subTitle={a.CustomEndpoint.SubTitle}
          checked={access.useCustomConfig}
          onChange={(on) => writeAccess({ useCustomConfig: on })}
        />
      )}
      {!app && !balanceHidden(access) && <BalanceRow authorized={access.isAuthorized()} />}
      {showProviders && (
        <>
          <SettingsRow title={a.Provider.Title} subTitle={a.Provider.SubTitle}>
            <DropDown
              aria-label={a.Provider.Title}
              value={access.provider}
              onChange={(e) => writeAccess({ provider: e.currentTarget.value })}
            >
              {Object.values(ProviderName).map((p) => (
                <option value={p} key={p}>
                  {p}
                </option>
              ))}
            </DropDown>
          </SettingsRow>
          {providerFields(access.provider).map((spec) => (
            <FieldRow spec={spec} key={`${access.provider}:${spec.field}`} />
          ))}
        </>
      )}
      <SettingsRow title={a.CustomModel.Title} subTitle={a.CustomModel.SubTitle} vertical>
        <TextField
          wide
          ariaLabel={a.CustomModel.Title}
          placeholder={a.CustomModel.Placeholder}
          value={customModels}
          onChange={(v) => writeConfig({ customModels: v })}
        />
      </SettingsRow>
    </SettingsList>
  );
}
