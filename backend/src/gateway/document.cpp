/*
 * Turns uploaded files into plain text. Callers either decode a base64 data URL into bytes or hand
 * bytes straight to extract_text. extract_text checks the size, identifies the format from its
 * leading bytes, and dispatches. PDFs use each page's text layer and fall back to OCR for pages
 * without one. Images go straight to OCR. DOCX archives have their main document part scanned for
 * text runs. UTF-8 text files are returned trimmed. OCR uses Tesseract engines cached per thread
 * and language set, trying a mixed Chinese and English model before Chinese alone. Failures carry
 * a status (413 too large, 415 unsupported, 422 unreadable, 500 no engine) and a Chinese message.
 */
#include "gateway/document.h"

#include <archive.h>
#include <archive_entry.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cctype>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace veyra::gateway {
namespace {

// Accepts both the standard and the URL-safe alphabet, so '+' and '-' both give 62 and '/' and '_'
// both give 63. Any other byte, including '=', gives -1.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::string lower(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// Returns an empty string when s is all whitespace; otherwise returns the span from the first to
// the last non-whitespace byte.
std::string trim_copy(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Classifies each lead byte as ASCII or as the start of a 2-, 3- or 4-byte sequence, and requires
// that many 10xxxxxx continuation bytes inside the string. A stray continuation byte or a sequence
// cut off at the end returns false. E.g. "\xE4\xB8" fails because its 3-byte lead has only one
// byte after it.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0) || (n > 0 && i + n > s.size() - 1)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Tesseract engines per thread and language set: loading the Chinese model takes a while.
tesseract::TessBaseAPI* engine(const char* langs) {
  // Each thread keeps its own engines, so no engine is used by two threads at once. A failed Init
  // returns nullptr but leaves an empty slot in the map, so the next call on this thread tries to
  // initialise again.
  thread_local std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> engines;
  auto& api = engines[langs];
  if (!api) {
    auto a = std::make_unique<tesseract::TessBaseAPI>();
    if (a->Init(nullptr, langs, tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    a->SetPageSegMode(tesseract::PSM_AUTO);
    api = std::move(a);
  }
  return api.get();
}

// Resolution for reading a page without text: 200 dpi, less when the page would take more than
// `pixel_budget` pixels; 0 when even 50 dpi would.
double render_dpi(const poppler::page& page, long pixel_budget) {
  // Page size is in points, 72 per inch, and each side is floored at 1 point. An A4 page (595×842
  // pt) at 200 dpi is about 3.9 million pixels, under a 25 million budget, so it stays at 200. A
  // 100×100 inch page would need 400 million, so dpi is scaled by sqrt(25/400) to exactly 50 and
  // the page is still read.
  const auto box = page.page_rect();
  const double w_in = std::max(1.0, box.width()) / 72.0, h_in = std::max(1.0, box.height()) / 72.0;
  double dpi = 200;
  const double pixels = w_in * dpi * h_in * dpi;
  if (pixels > static_cast<double>(pixel_budget)) dpi *= std::sqrt(static_cast<double>(pixel_budget) / pixels);
  return dpi < 50 ? 0 : dpi;
}

// A confidence of -1 means no engine has produced a reading yet; recognise reports 500 when it
// stays that way.
struct OcrPass {
  std::string text;
  int confidence = -1;
};

// Reads an image with Chinese and English; when that is unsure (short lines of large
// Chinese text confuse the mixed model), Chinese alone is tried and the surer reading kept.
template <class SetImage>
Result<std::string> recognise(SetImage set_image) {
  // Tries the mixed model first and keeps whichever pass has the higher mean confidence. A pass
  // scoring 75 or above ends the loop, so Chinese alone runs only when the mixed reading is
  // unsure. An unavailable engine is skipped, and if both are unavailable the result is a 500.
  // Clear() after each pass drops the image and results from the cached engine.
  OcrPass best;
  for (const char* langs : {"chi_sim+eng", "chi_sim"}) {
    auto* api = engine(langs);
    if (!api) continue;
    set_image(api);
    std::unique_ptr<char[]> text(api->GetUTF8Text());
    int conf = api->MeanTextConf();
    api->Clear();
    if (text && conf > best.confidence) best = {tidy_ocr_text(text.get()), conf};
    if (best.confidence >= 75) break;
  }
  if (best.confidence < 0) return fail(500, "文字识别引擎不可用");
  return best.text;
}

}  // namespace

// Only "data:<mime>;base64,<data>" is accepted, and the MIME type is lowercased with anything
// after its first ';' dropped. Decoding stops at the first '=', skips whitespace, and rejects any
// other byte outside the two alphabets.
Result<DataUrl> decode_data_url(std::string_view url, std::size_t max_bytes) {
  if (url.rfind("data:", 0) != 0) return fail(422, "dataUrl 格式不正确");
  auto comma = url.find(',');
  if (comma == std::string_view::npos) return fail(422, "dataUrl 格式不正确");
  std::string_view meta = url.substr(5, comma - 5);
  std::string_view data = url.substr(comma + 1);
  if (meta.size() < 7 || meta.substr(meta.size() - 7) != ";base64") return fail(422, "dataUrl 必须是 base64 编码");
  DataUrl out;
  out.mime = lower(meta.substr(0, meta.find(';')));
  // A cheap bound before decoding: 4 characters carry 3 bytes.
  if (data.size() / 4 * 3 > max_bytes + 3) return fail(413, "文件过大，最大支持 " + std::to_string(max_bytes >> 20) + " MB");
  out.bytes.reserve(data.size() / 4 * 3);
  // Bits accumulate in buf, and a byte is emitted whenever 8 or more are pending; leftover bits
  // under 8 at the end are dropped. E.g. "YQ" gives 12 bits, which yield one byte 'a' and 4
  // discarded bits.
  unsigned buf = 0;
  int bits = 0;
  for (unsigned char c : data) {
    if (c == '=') break;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int v = b64_value(c);
    if (v < 0) return fail(422, "dataUrl 格式不正确");
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes.push_back(static_cast<char>((buf >> bits) & 0xFF));
    }
  }
  // The exact check after decoding, since the earlier estimate lets up to 3 bytes over the limit
  // through. The message rounds the limit down to whole MiB, e.g. 10<<20 shows as 10.
  if (out.bytes.size() > max_bytes) return fail(413, "文件过大，最大支持 " + std::to_string(max_bytes >> 20) + " MB");
  if (out.bytes.empty()) return fail(422, "文件内容为空");
  return out;
}

// Uses the standard alphabet with '=' padding, e.g. "ab" becomes "YWI=" and "a" becomes "YQ==".
std::string base64_encode(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += tbl[(n >> 18) & 63];
    out += tbl[(n >> 12) & 63];
    out += tbl[(n >> 6) & 63];
    out += tbl[n & 63];
  }
  if (i < in.size()) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += tbl[(n >> 18) & 63];
    out += tbl[(n >> 12) & 63];
    out += i + 1 < in.size() ? tbl[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Identifies the format from magic bytes only, so a renamed file is classified by its content. A
// DOCX shows up as Zip, and the file name decides later. BMP needs more than 26 bytes, so a tiny
// file starting with "BM" is Unknown.
FileKind sniff(std::string_view b) {
  auto starts = [&](std::string_view sig) { return b.size() >= sig.size() && b.substr(0, sig.size()) == sig; };
  if (starts("%PDF-")) return FileKind::Pdf;
  if (starts("\x89PNG\r\n\x1a\n")) return FileKind::Png;
  if (starts("\xFF\xD8\xFF")) return FileKind::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return FileKind::Gif;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return FileKind::Webp;
  if (starts("BM") && b.size() > 26) return FileKind::Bmp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return FileKind::Tiff;
  if (starts(std::string_view("PK\x03\x04", 4))) return FileKind::Zip;
  return FileKind::Unknown;
}

bool is_image(FileKind k) {
  return k == FileKind::Png || k == FileKind::Jpeg || k == FileKind::Gif || k == FileKind::Webp ||
         k == FileKind::Bmp || k == FileKind::Tiff;
}

const char* mime_of(FileKind k) {
  switch (k) {
    case FileKind::Pdf: return "application/pdf";
    case FileKind::Png: return "image/png";
    case FileKind::Jpeg: return "image/jpeg";
    case FileKind::Gif: return "image/gif";
    case FileKind::Webp: return "image/webp";
    case FileKind::Bmp: return "image/bmp";
    case FileKind::Tiff: return "image/tiff";
    case FileKind::Zip: return "application/zip";
    default: return "application/octet-stream";
  }
}

// Zip has no case here and gets "bin", although mime_of names it.
const char* extension_of(FileKind k) {
  switch (k) {
    case FileKind::Png: return "png";
    case FileKind::Jpeg: return "jpg";
    case FileKind::Gif: return "gif";
    case FileKind::Webp: return "webp";
    case FileKind::Bmp: return "bmp";
    case FileKind::Tiff: return "tiff";
    case FileKind::Pdf: return "pdf";
    default: return "bin";
  }
}

// Drops a space only when the byte already written and the byte after it are both non-ASCII. E.g.
// "中 文" becomes "中文", while "A 中" keeps its space. The result is trimmed.
std::string tidy_ocr_text(std::string_view s) {
  // A blank between two characters outside ASCII (Chinese text) is an OCR artefact.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && !out.empty() && static_cast<unsigned char>(out.back()) >= 0x80 && i + 1 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      continue;
    out.push_back(s[i]);
  }
  return trim_copy(out);
}

// Decodes the five XML named entities and decimal or hex character references into UTF-8. An '&'
// is copied literally, and scanning resumes right after it, when its ';' is missing or more than
// 10 bytes away, when the name is unknown, or when the number cannot be parsed.
std::string decode_xml_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    unsigned long cp = 0;
    bool numeric = false;
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      numeric = true;
      try {
        // stoul throws on a reference without digits, such as "&#x;", and that is caught below.
        cp = (ent[1] == 'x' || ent[1] == 'X') ? std::stoul(std::string(ent.substr(2)), nullptr, 16)
                                              : std::stoul(std::string(ent.substr(1)));
      } catch (...) {
        out.push_back('&');
        continue;
      }
    } else {
      out.push_back('&');
      continue;
    }
    // Encodes cp as 1 to 4 UTF-8 bytes, e.g. "&#x4E2D;" gives E4 B8 AD. A code point of 0x110000
    // or more emits nothing, but the reference is still consumed.
    if (numeric) {
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else if (cp < 0x10000) { out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else if (cp < 0x110000) { out += static_cast<char>(0xF0 | (cp >> 18)); out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    }
    // Moves to the ';' so the loop's ++i continues after it.
    i = semi;
  }
  return out;
}

Result<std::string> ocr_image(std::string_view bytes) {
  // The size comes from the header: a small file can claim a picture that takes gigabytes.
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, iscmap = 0;
  if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size(), &format, &w, &h, &bps, &spp,
                       &iscmap) != 0)
    return fail(422, "图片无法读取");
  if (w <= 0 || h <= 0 || static_cast<long>(w) * h > kMaxImagePixels) return fail(413, "图片尺寸过大");
  PIX* pix = pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size());
  if (!pix) return fail(422, "图片无法读取");
  // The guard destroys the PIX on every return path, including after recognition.
  std::unique_ptr<PIX, void (*)(PIX*)> guard(pix, [](PIX* p) { pixDestroy(&p); });
  // The decoded dimensions can differ from the header's, so the pixel count is checked again.
  if (pixGetWidth(pix) * static_cast<long>(pixGetHeight(pix)) > kMaxImagePixels) return fail(413, "图片尺寸过大");
  return recognise([&](tesseract::TessBaseAPI* api) {
    api->SetImage(pix);
    // Images reporting under 70 dpi are treated as 300 dpi for recognition.
    if (pixGetXRes(pix) < 70) api->SetSourceResolution(300);
  });
}

// The bytes are copied into data, which is declared before doc so it outlives the document that
// reads from it. The page count is checked before any page is read. Pages with a text layer are
// used as they are, and up to ocr_max_pages empty pages are rendered in 8-bit gray and read by
// OCR. Pages that stay empty are skipped, and the rest are joined by blank lines.
Result<std::string> pdf_text(std::string_view bytes, const ParseLimits& limits) {
  std::vector<char> data(bytes.begin(), bytes.end());
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return fail(422, "PDF 文件无法解析，可能已损坏");
  if (doc->is_locked()) return fail(422, "PDF 文件已加密，无法解析");
  const int pages = doc->pages();
  if (pages > limits.max_pages)
    return fail(413, "PDF 页数过多，最多支持 " + std::to_string(limits.max_pages) + " 页");
  std::string out;
  int ocr_pages = 0;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    std::string text = trim_copy(std::string_view(utf8.data(), utf8.size()));
    // ocr_pages counts attempts, so a page skipped for size or failed recognition still uses up
    // part of the OCR allowance.
    if (text.empty() && ocr_pages < limits.ocr_max_pages) {
      // A page without a text layer is a scan: render it and read it.
      ++ocr_pages;
      poppler::page_renderer renderer;
      renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
      renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
      renderer.set_image_format(poppler::image::format_gray8);
      const double dpi = render_dpi(*page, limits.pixel_budget);
      if (dpi <= 0) continue;  // too large to read even at the lowest useful resolution
      poppler::image img = renderer.render_page(page.get(), dpi, dpi);
      if (img.is_valid()) {
        auto r = recognise([&](tesseract::TessBaseAPI* api) {
          api->SetImage(reinterpret_cast<const unsigned char*>(img.const_data()), img.width(), img.height(), 1,
                        img.bytes_per_row());
          api->SetSourceResolution(static_cast<int>(dpi));
        });
        // A failed recognition leaves this page empty instead of failing the whole document.
        if (r) text = *r;
      }
    }
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

// Reads only the word/document.xml entry, skipping the others, and stops once it is read; a ZIP
// without that entry is rejected as unsupported. The XML is capped at 64 MiB while it streams in,
// so a small compressed entry cannot expand without limit.
Result<std::string> docx_text(std::string_view bytes) {
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(422, "Word 文件无法解析，可能已损坏");
  archive_entry* entry = nullptr;
  std::string xml;
  bool found = false;
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    if (std::string_view(archive_entry_pathname(entry)) != "word/document.xml") {
      archive_read_data_skip(a.get());
      continue;
    }
    found = true;
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return fail(422, "Word 文件无法解析，可能已损坏");
      if (n == 0) break;
      xml.append(buf, static_cast<std::size_t>(n));
      if (xml.size() > (64u << 20)) return fail(413, "Word 文件内容过大");
    }
    break;
  }
  if (!found) return fail(422, kUnsupportedDocument);
  // Text runs are <w:t>; paragraphs, breaks and tabs give line breaks and tabs.
  std::string out;
  std::size_t i = 0;
  while (i < xml.size()) {
    auto lt = xml.find('<', i);
    if (lt == std::string::npos) break;
    auto gt = xml.find('>', lt);
    if (gt == std::string::npos) break;
    std::string_view tag(xml.data() + lt + 1, gt - lt - 1);
    // For a closing tag the search starts after the '/', so "</w:p>" yields "/w:p" and "<w:t
    // xml:space=...>" yields "w:t". Names are compared whole, so w:tab and w:tbl are never taken
    // for w:t.
    auto name_end = tag.find_first_of(" /", tag.empty() || tag.front() != '/' ? 0 : 1);
    std::string_view name = tag.substr(0, name_end);
    if (name == "w:t") {
      // "<w:t/>" holds no text and is passed over. Otherwise everything up to the next "</w:t>" is
      // decoded, and the scan jumps past that 6-byte closing tag.
      bool self_closing = !tag.empty() && tag.back() == '/';
      if (!self_closing) {
        auto close = xml.find("</w:t>", gt);
        if (close == std::string::npos) break;
        out += decode_xml_entities(std::string_view(xml.data() + gt + 1, close - gt - 1));
        i = close + 6;
        continue;
      }
    } else if (name == "/w:p" || name == "w:br" || name == "w:cr") {
      out += '\n';
    } else if (name == "w:tab") {
      out += '\t';
    }
    i = gt + 1;
  }
  return trim_copy(out);
}

// The size limit applies before anything is parsed. Content decides first: PDFs and images are
// handled whatever their name, and a ZIP only when named .docx. Only bytes with no recognised
// signature fall through to the name check, and they must be valid UTF-8 with a .txt, .md or
// .markdown name.
Result<std::string> extract_text(std::string_view filename, std::string_view bytes, const ParseLimits& limits) {
  if (bytes.size() > limits.max_bytes)
    return fail(413, "文件过大，最大支持 " + std::to_string(limits.max_bytes >> 20) + " MB");
  const std::string name = lower(filename);
  const FileKind kind = sniff(bytes);
  if (kind == FileKind::Pdf) return pdf_text(bytes, limits);
  if (is_image(kind)) return ocr_image(bytes);
  if (kind == FileKind::Zip) {
    if (ends_with(name, ".docx")) return docx_text(bytes);
    return fail(415, kUnsupportedDocument);
  }
  if ((ends_with(name, ".txt") || ends_with(name, ".md") || ends_with(name, ".markdown")) && valid_utf8(bytes)) {
    std::string s(bytes);
    // A leading UTF-8 byte-order mark is removed before trimming.
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
    return trim_copy(s);
  }
  return fail(415, kUnsupportedDocument);
}

}  // namespace veyra::gateway
