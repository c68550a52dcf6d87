// Document attachments and the Word writer, for the chat screen and the export dialog.
export {
  ATTACHMENT_ACCEPT,
  DOCX_MIME,
  EMPTY_WORD_TEXT,
  LEGACY_FORMAT_TEXT,
  PPTX_MIME,
  SUPPORTED_FORMATS_TEXT,
  detectAttachmentKind,
  extractAttachmentText,
  isLegacyOfficeFile,
  newDocumentId,
  readAttachedDocuments,
  unsupportedFileText,
  type AttachedDocument,
  type AttachmentKind,
  type NamedFile,
} from "./attachments";
export { MAX_DOCUMENT_CHARS, TRUNCATION_NOTE, capDocumentText } from "./limits";
export { DOCUMENT_PARSE_PATH, ocrViaBackend, type BackendRequest } from "./ocr";
export { docxFileName, exportMarkdownToDocx, markdownToDocx } from "./wordExport";
