// The mask editor: preset messages, avatar, name, switches, share link or
// follow-global switch, enterprise search, and the model parameters.
import type { ReactNode } from "react";
import { useAppConfig, type ModelSettings } from "../../foundation/config";
import { AppRoute } from "../../foundation/constants";
import { strings } from "../../foundation/i18n";
import { copyText } from "../../foundation/utils";
import { ENTERPRISE_SEARCH_PLUGIN, type Mask } from "../../store/records";
import { askConfirm, SettingsList, SettingsRow, ToolButton } from "../kit";
import { MaskAvatar } from "./AvatarIcon";
import { AvatarPickerButton } from "./AvatarPickerButton";
import { ContextPrompts } from "./ContextPrompts";
import { ModelParamsRows } from "./ModelParamsRows";
import styles from "./Mask.module.css";

/** The direct link that starts a conversation with the mask. */
export function maskShareLink(id: string | number, loc: Pick<Location, "protocol" | "host"> = window.location): string {
  return `${loc.protocol}//${loc.host}/#${AppRoute.NewChat}?mask=${id}`;
}

/** A settings row with a checkbox named by the row's title. */
function ToggleRow(props: {
  texts: { Title: string; SubTitle: string };
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <SettingsRow title={props.texts.Title} subTitle={props.texts.SubTitle}>
      <input
        type="checkbox"
        aria-label={props.texts.Title}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
    </SettingsRow>
  );
}

export interface MaskConfigProps {
  mask: Mask;
  /** Receives the changed copy of the mask. */
  onChange: (mask: Mask) => void;
  readonly?: boolean;
  /** In a conversation's settings: offer "follow the global configuration" instead of the share link. */
  shouldSyncFromGlobal?: boolean;
  extraListItems?: ReactNode;
}

export function MaskConfig(props: MaskConfigProps) {
  const enableArtifacts = useAppConfig((s) => s.enableArtifacts);
  const enableCodeFold = useAppConfig((s) => s.enableCodeFold);
  const t = strings.Mask.Config;
  const mask = props.mask;

  const update = (fn: (m: Mask) => void) => {
    const copy = JSON.parse(JSON.stringify(mask)) as Mask;
    fn(copy);
    props.onChange(copy);
  };
  const editable = (fn: (m: Mask) => void) => {
    if (!props.readonly) update(fn);
  };
  const updateConfig = (fn: (c: ModelSettings) => void) => {
    if (props.readonly) return;
    update((m) => {
      const config = { ...m.modelConfig };
      fn(config);
      m.modelConfig = config;
      m.syncGlobalConfig = false;
    });
  };
  const enterprise = (mask.plugin ?? []).includes(ENTERPRISE_SEARCH_PLUGIN);

  return (
    <div className={styles.maskConfig}>
      <ContextPrompts
        context={mask.context}
        readonly={props.readonly}
        updateContext={(fn) => editable((m) => fn(m.context))}
      />
      <SettingsList>
        <SettingsRow title={t.Avatar}>
          <AvatarPickerButton label={t.Avatar} disabled={props.readonly} onPick={(code) => editable((m) => void (m.avatar = code))}>
            <MaskAvatar avatar={mask.avatar} model={mask.modelConfig?.model} size={28} />
          </AvatarPickerButton>
        </SettingsRow>
        <SettingsRow title={t.Name}>
          <input
            type="text"
            aria-label={t.Name}
            value={mask.name}
            readOnly={props.readonly}
            onChange={(e) => {
              const name = e.currentTarget.value;
              editable((m) => void (m.name = name));
            }}
          />
        </SettingsRow>
        <ToggleRow
          texts={t.HideContext}
          checked={!!mask.hideContext}
          disabled={props.readonly}
          onChange={(on) => editable((m) => void (m.hideContext = on))}
        />
        {enableArtifacts && (
          <ToggleRow
            texts={t.Artifacts}
            checked={mask.enableArtifacts !== false}
            disabled={props.readonly}
            onChange={(on) => editable((m) => void (m.enableArtifacts = on))}
          />
        )}
        {enableCodeFold && (
          <ToggleRow
            texts={t.CodeFold}
            checked={mask.enableCodeFold !== false}
            disabled={props.readonly}
            onChange={(on) => editable((m) => void (m.enableCodeFold = on))}
          />
        )}
        {!props.shouldSyncFromGlobal ? (
          <SettingsRow title={t.Share.Title} subTitle={t.Share.SubTitle}>
            <ToolButton text={t.Share.Action} bordered onClick={() => void copyText(maskShareLink(mask.id))} />
          </SettingsRow>
        ) : (
          <ToggleRow
            texts={t.Sync}
            checked={!!mask.syncGlobalConfig}
            disabled={props.readonly}
            onChange={async (on) => {
              if (props.readonly) return;
              if (on && !(await askConfirm(t.Sync.Confirm))) return;
              update((m) => {
                m.syncGlobalConfig = on;
                if (on) m.modelConfig = JSON.parse(JSON.stringify(useAppConfig.getState().modelConfig));
              });
            }}
          />
        )}
        <ToggleRow
          texts={t.EnterpriseSearch}
          checked={enterprise}
          disabled={props.readonly}
          onChange={(on) =>
            editable((m) => {
              const rest = (m.plugin ?? []).filter((p) => p !== ENTERPRISE_SEARCH_PLUGIN);
              m.plugin = on ? [...rest, ENTERPRISE_SEARCH_PLUGIN] : rest;
            })
          }
        />
      </SettingsList>
      <SettingsList>
        <ModelParamsRows modelConfig={mask.modelConfig} updateConfig={updateConfig} readonly={props.readonly} />
        {props.extraListItems}
      </SettingsList>
    </div>
  );
}

export default MaskConfig;
