// Message rendering: Markdown with code, TeX, diagrams, HTML previews and artifact sharing.
export { Markdown, MarkdownContent, PreCode, LoadingDots, prepareBlocks, FOLD_HEIGHT, type MarkdownProps } from "./Markdown";
export { Mermaid, renderMermaid } from "./Mermaid";
export {
  HTMLPreview,
  PREVIEW_SANDBOX,
  PREVIEW_HEIGHT,
  withMeasureScript,
  previewHeight,
  type HTMLPreviewHandle,
  type HTMLPreviewProps,
} from "./HTMLPreview";
export { ArtifactsShareButton, showSharedArtifact, SHARE_TITLE, SHARE_FAILED } from "./ArtifactsShareButton";
export {
  artifactStoreUrl,
  sharedArtifactAddress,
  makeArtifactUploader,
  fetchArtifact,
  shareArtifact,
  type ArtifactUploader,
  type UploaderOptions,
} from "./artifacts";
export {
  MarkdownSettingsProvider,
  useMarkdownSettings,
  renderSwitches,
  type MarkdownSettings,
  type RenderSwitches,
} from "./settings";
export { convertTexDelimiters, wrapBareHtml, splitBlocks, linkKind, isPlainTextLanguage, PLAIN_TEXT_LANGUAGES } from "./prepare";
