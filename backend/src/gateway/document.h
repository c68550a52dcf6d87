// Document handling: data URLs, file types by their bytes, and text extraction
// (PDF text layer, OCR of pictures and scanned pages, Word files, plain text).
// The extraction functions block; run them off the I/O threads.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "gateway/result.h"

namespace veyra::gateway {

struct DataUrl {
  std::string mime;   // as declared, lower case
  std::string bytes;  // decoded
};
// "data:<mime>;base64,<data>"; fails with 413 past max_bytes (decoded size) and 422 when unreadable.
Result<DataUrl> decode_data_url(std::string_view url, std::size_t max_bytes);
std::string base64_encode(std::string_view bytes);

enum class FileKind { Unknown, Pdf, Png, Jpeg, Gif, Webp, Bmp, Tiff, Zip };
FileKind sniff(std::string_view bytes);
bool is_image(FileKind k);
const char* mime_of(FileKind k);
const char* extension_of(FileKind k);

struct ParseLimits {
  std::size_t max_bytes = 20u << 20;
  int max_pages = 50;
  int ocr_max_pages = 20;
  long pixel_budget = 25'000'000;  // pixels of one rendered page; larger pages render smaller
};

// Pictures larger than this are refused from their header, before they are decoded.
inline constexpr long kMaxImagePixels = 40'000'000;

inline constexpr const char* kUnsupportedDocument =
    "不支持的文件类型。当前支持 PDF、Word（.docx）、纯文本和图片（JPG、PNG、WEBP）。";

// Text of a document; the type is decided by the bytes (and, for text files, the name).
Result<std::string> extract_text(std::string_view filename, std::string_view bytes, const ParseLimits& limits);
// Individual extractors.
Result<std::string> pdf_text(std::string_view bytes, const ParseLimits& limits);
Result<std::string> ocr_image(std::string_view bytes);
Result<std::string> docx_text(std::string_view bytes);
// Decodes XML character references once (&amp; &lt; &gt; &quot; &apos; &#N; &#xN;).
std::string decode_xml_entities(std::string_view s);
// Removes the blanks OCR puts between Chinese characters.
std::string tidy_ocr_text(std::string_view s);

}  // namespace veyra::gateway
