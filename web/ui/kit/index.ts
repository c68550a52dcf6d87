// The UI kit: buttons, dialogs, toasts, lists and settings rows, light and dark.
import "../styles/globals.css";

export { ToolButton, type ToolButtonProps } from "./ToolButton";
export {
  ModalDialog,
  ModalOverlay,
  openModalDialog,
  askConfirm,
  askText,
  openImageViewer,
  type ModalDialogProps,
  type ModalHandle,
  type OpenModalOptions,
} from "./Modal";
export { flashToast, TOAST_HIDE_MS, type ToastAction, type ToastHandle } from "./Toast";
export { ChoiceList, type ChoiceItem, type ChoiceListProps } from "./ChoiceList";
export { SettingsList, SettingsRow, type SettingsRowProps } from "./Settings";
export { PopupPanel, DropDown, SecretInput, MultiLineInput } from "./Inputs";
export { FullScreenBox } from "./FullScreenBox";
export { ModelAvatar, setModelAvatarRenderer } from "./ModelAvatar";
export { useViewportSize, useMobileScreen } from "./hooks";
export * as Icons from "./icons";
// Browser helpers live with the foundation; re-exported for screens.
export {
  copyText,
  downloadTextFile,
  readJsonFile,
  isMobileScreen,
  isAppleMobile,
  readStyleVar,
  measureTextareaRows,
} from "../../foundation/utils";
