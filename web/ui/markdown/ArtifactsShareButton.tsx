import { useRef, useState, type CSSProperties } from "react";
import { copyText, downloadTextFile, flashToast, openModalDialog, ToolButton, Icons, type ModalHandle } from "../kit";
import { shareArtifact, sharedArtifactAddress, type ArtifactUploader } from "./artifacts";
import { useMarkdownSettings } from "./settings";
import styles from "./markdown.module.css";

export const SHARE_TITLE = "分享页面";
export const SHARE_FAILED = "分享失败";

/** Shows the shared address with "下载文件" and "复制". */
export function showSharedArtifact(id: string, getCode: () => string, fileName?: string): ModalHandle {
  const address = sharedArtifactAddress(id);
  let handle: ModalHandle | undefined;
  handle = openModalDialog({
    title: SHARE_TITLE,
    children: (
      <div className={styles.shareBody}>
        <a className={styles.shareLink} href={address} target="_blank" rel="noopener noreferrer">
          {address}
        </a>
      </div>
    ),
    actions: [
      <ToolButton
        key="download"
        text="下载文件"
        icon={<Icons.DownloadIcon />}
        bordered
        onClick={() => {
          void downloadTextFile(getCode(), (fileName || id) + ".html");
          handle?.close();
        }}
      />,
      <ToolButton
        key="copy"
        text="复制"
        type="primary"
        icon={<Icons.CopyIcon />}
        bordered
        onClick={() => {
          void copyText(address);
          handle?.close();
        }}
      />,
    ],
  });
  return handle;
}

export interface ArtifactsShareButtonProps {
  getCode: () => string;
  /** The id of an artifact already in the store (the viewer's). */
  id?: string;
  style?: CSSProperties;
  fileName?: string;
  /** Overrides the uploader of the surrounding settings. */
  upload?: ArtifactUploader;
}

/** Stores the HTML in the artifact store (unless it has an id) and shows the shared address. */
export function ArtifactsShareButton(props: ArtifactsShareButtonProps) {
  const settings = useMarkdownSettings();
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const share = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const id = await shareArtifact(props.getCode(), props.upload ?? settings.uploadArtifact, props.id);
      showSharedArtifact(id, props.getCode, props.fileName);
    } catch (error) {
      console.error("[Artifacts] share failed:", error);
      flashToast(SHARE_FAILED);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <div className={styles.shareButton} style={props.style}>
      <ToolButton
        bordered
        title={SHARE_TITLE}
        icon={busy ? <Icons.SpinnerIcon /> : <Icons.ShareIcon />}
        disabled={busy}
        onClick={() => void share()}
      />
    </div>
  );
}
