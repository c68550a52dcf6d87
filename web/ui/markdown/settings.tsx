// What the renderer may do for the conversation on screen: HTML previews,
// folding of long code blocks, and how artifacts are stored when shared.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useAppConfig } from "../../foundation/config";
import { makeArtifactUploader, type ArtifactUploader } from "./artifacts";

export interface RenderSwitches {
  enableArtifacts: boolean;
  enableCodeFold: boolean;
}

export interface MarkdownSettings extends RenderSwitches {
  uploadArtifact: ArtifactUploader;
}

/** The switches for a conversation: on unless its mask or the configuration turns them off. */
export function renderSwitches(
  config: { enableArtifacts: boolean; enableCodeFold: boolean },
  mask?: { enableArtifacts?: boolean; enableCodeFold?: boolean } | null,
): RenderSwitches {
  return {
    enableArtifacts: config.enableArtifacts && mask?.enableArtifacts !== false,
    enableCodeFold: config.enableCodeFold && mask?.enableCodeFold !== false,
  };
}

const SettingsContext = createContext<Partial<MarkdownSettings> | null>(null);

/** Sets the switches (and the artifact uploader) for every Markdown inside. */
export function MarkdownSettingsProvider(props: { value: Partial<MarkdownSettings>; children?: ReactNode }) {
  const { enableArtifacts, enableCodeFold, uploadArtifact } = props.value;
  // Kept while its fields are the same, so a parent's re-render does not re-render every code block.
  const value = useMemo(
    () => ({ enableArtifacts, enableCodeFold, uploadArtifact }),
    [enableArtifacts, enableCodeFold, uploadArtifact],
  );
  return <SettingsContext.Provider value={value}>{props.children}</SettingsContext.Provider>;
}

const anonymousUploader = makeArtifactUploader();

/** The settings in effect: the provider's, else the app configuration's, with the plain uploader. */
export function useMarkdownSettings(): MarkdownSettings {
  const given = useContext(SettingsContext);
  const configArtifacts = useAppConfig((s) => s.enableArtifacts);
  const configFold = useAppConfig((s) => s.enableCodeFold);
  return useMemo(
    () => ({
      enableArtifacts: given?.enableArtifacts ?? configArtifacts,
      enableCodeFold: given?.enableCodeFold ?? configFold,
      uploadArtifact: given?.uploadArtifact ?? anonymousUploader,
    }),
    [given, configArtifacts, configFold],
  );
}
