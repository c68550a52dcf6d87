// Small documents made inside the tests: PDFs written by hand, pictures rendered with
// ImageMagick and the Noto CJK fonts.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace veyra::gateway::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path temp_dir(const std::string& tag) {
  auto p = std::filesystem::temp_directory_path() / ("veyra-gw-" + tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

inline std::string pdf_from_objects(const std::vector<std::string>& objs);

// A PDF with `pages` pages; each shows `text` (ASCII, Helvetica) or, with a JPEG, that picture only.
inline std::string build_pdf(int pages, const std::string& text, const std::string& jpeg = {}, int w = 0, int h = 0) {
  std::vector<std::string> objs;  // object i+1
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  const int first_page = 3;
  // Layout: 1 catalog, 2 pages, then per page: page, contents; then font, image.
  const int font_obj = first_page + 2 * pages;
  const int image_obj = font_obj + 1;
  for (int i = 0; i < pages; ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    std::string res = jpeg.empty() ? "<< /Font << /F1 " + std::to_string(font_obj) + " 0 R >> >>"
                                   : "<< /XObject << /Im1 " + std::to_string(image_obj) + " 0 R >> >>";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + res + " /Contents " +
                   std::to_string(first_page + 2 * i + 1) + " 0 R >>");
    std::string content = jpeg.empty() ? "BT /F1 20 Tf 72 700 Td (" + text + ") Tj ET"
                                       : "q 540 0 0 " + std::to_string(540 * h / w) + " 36 500 cm /Im1 Do Q";
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  if (!jpeg.empty())
    objs.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                   " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                   std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
  return pdf_from_objects(objs);
}

// A PDF of the given objects (object i+1 is objs[i]; object 1 is the catalog).
inline std::string pdf_from_objects(const std::vector<std::string>& objs) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// One page of `w` × `h` points with nothing on it but `content`; `forms` become XObjects
// Fn (object 5+n), each of which may draw the next.
inline std::string pdf_page(double w, double h, const std::string& content, const std::vector<std::string>& forms = {}) {
  std::vector<std::string> objs;
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string xobjects;
  for (size_t i = 0; i < forms.size(); ++i) xobjects += "/F" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
  const std::string res = "<< /XObject << " + xobjects + ">> >>";
  objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                 "] /Resources " + res + " /Contents 4 0 R >>");
  objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (auto& f : forms)
    objs.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + res + " /Length " +
                   std::to_string(f.size()) + " >>\nstream\n" + f + "\nendstream");
  return pdf_from_objects(objs);
}

// A PNG whose header claims width × height; the picture data is a token.
inline std::string png_claiming(uint32_t width, uint32_t height) {
  auto crc = [](const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string ihdr = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         chunk("IEND", "");
}

// Forms that each draw the next one four times: 4^depth drawings from a tiny file.
inline std::string nested_forms_pdf(int depth) {
  std::vector<std::string> forms;
  for (int i = 0; i < depth; ++i) {
    std::string next = "/F" + std::to_string(i + 1) + " Do ";
    forms.push_back(i + 1 < depth ? next + next + next + next : "0 0 1 1 re f");
  }
  return pdf_page(612, 792, "/F0 Do", forms);
}

// Renders lines of Chinese text into a picture file (format from the extension); "" on failure.
inline std::string render_text_picture(const std::filesystem::path& out, const std::vector<std::string>& lines) {
  std::string cmd = "/usr/bin/convert -size 1400x" + std::to_string(100 * lines.size() + 100) +
                    " xc:white -font /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc -pointsize 40 -fill black";
  int y = 80;
  for (auto& l : lines) {
    cmd += " -annotate +30+" + std::to_string(y) + " '" + l + "'";
    y += 100;
  }
  cmd += " '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(out);
}

}  // namespace veyra::gateway::testing
