/*
 * Tests the document layer. decode_data_url turns a base64 data URL into a MIME type and bytes
 * under a size cap. extract_text picks a reader by the file's name and content, then returns plain
 * text or an error carrying an HTTP status. Helpers from test_files.h build PDFs, render pictures
 * with ImageMagick and read files back. Limits come from ParseLimits, and {} passes a
 * default-constructed one.
 */
#include <gtest/gtest.h>

#include "gateway/document.h"
#include "test_files.h"

using namespace veyra::gateway;
using namespace veyra::gateway::testing;

TEST(GatewayDocument, DataUrlsDecodeAndRespectTheLimit) {
  auto ok = decode_data_url("data:text/plain;base64," + base64_encode("你好, world"), 1024);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->mime, "text/plain");
  EXPECT_EQ(ok->bytes, "你好, world");
  // 5000 bytes against a 1000-byte limit is refused with 413, the status for a payload that is too
  // large.
  auto big = decode_data_url("data:application/pdf;base64," + base64_encode(std::string(5000, 'x')), 1000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().status, 413);
  // Only base64 data URLs are accepted. A data URL without ;base64, invalid base64 characters and
  // a non-data URL each fail.
  EXPECT_FALSE(decode_data_url("data:text/plain,plain", 100));
  EXPECT_FALSE(decode_data_url("data:text/plain;base64,@@@@", 100));
  EXPECT_FALSE(decode_data_url("http://example/x.png", 100));
}

TEST(GatewayDocument, PdfTextLayerIsRead) {
  // build_pdf puts the given text in the PDF's text layer, and the extracted text must contain it.
  auto r = extract_text("report.pdf", build_pdf(2, "Contract approval process 2023"), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(r->find("Contract approval process 2023"), std::string::npos) << *r;
}

TEST(GatewayDocument, PicturesAndScannedPagesAreReadByOcr) {
  // The pictures hold no text layer at all, so the expected words can only come back through OCR.
  // The test needs ImageMagick to render them.
  auto dir = temp_dir("ocr");
  auto png = render_text_picture(dir / "scan.png", {"国有企业合同审批流程", "2023 年度财务报表"});
  ASSERT_FALSE(png.empty()) << "ImageMagick could not render the test picture";
  auto r = extract_text("scan.png", png, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(r->find("合同审批"), std::string::npos) << *r;
  EXPECT_NE(r->find("财务报表"), std::string::npos) << *r;

  auto jpg = render_text_picture(dir / "scan.jpg", {"国有企业合同审批流程", "2023 年度财务报表"});
  ASSERT_FALSE(jpg.empty());
  // The PDF has an empty text layer and the JPEG embedded as its page, which exercises the
  // scanned-page path.
  auto scanned = extract_text("scan.pdf", build_pdf(1, "", jpg, 1400, 300), {});
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_NE(scanned->find("合同审批"), std::string::npos) << *scanned;
  std::filesystem::remove_all(dir);
}

TEST(GatewayDocument, WordFilesGiveTheirParagraphs) {
  auto dir = temp_dir("docx");
  std::filesystem::create_directories(dir / "src/word");
  // Builds a minimal docx from word/document.xml and [Content_Types].xml, zipped with the zip
  // tool. The expected string shows the rules: runs join within a paragraph, paragraphs join with
  // a newline, w:tab becomes a tab and &amp; is unescaped.
  std::ofstream(dir / "src/word/document.xml")
      << "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>第一段 &amp; 合同</w:t></w:r></w:p>"
         "<w:p><w:r><w:t xml:space=\"preserve\">第二段</w:t><w:tab/><w:t>续</w:t></w:r></w:p></w:body></w:document>";
  std::ofstream(dir / "src/[Content_Types].xml") << "<Types/>";
  ASSERT_EQ(std::system(("cd '" + (dir / "src").string() + "' && zip -q -r ../a.docx . >/dev/null").c_str()), 0);
  auto r = extract_text("a.docx", read_file(dir / "a.docx"), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "第一段 & 合同\n第二段\t续");
  std::filesystem::remove_all(dir);
}

TEST(GatewayDocument, OversizedLongAndUnsupportedFilesAreRefused) {
  ParseLimits small;
  small.max_bytes = 1000;
  // 9 header bytes plus 2000 spaces exceed max_bytes 1000. The file is refused with 413 and a
  // Chinese message before any page is read.
  auto big = extract_text("big.pdf", std::string("%PDF-1.4\n") + std::string(2000, ' '), small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().status, 413);
  EXPECT_NE(big.error().message.find("文件过大"), std::string::npos);

  ParseLimits few;
  few.max_pages = 2;
  // Three pages against max_pages 2 are refused with a page-count message.
  auto pages = extract_text("long.pdf", build_pdf(3, "page"), few);
  ASSERT_FALSE(pages);
  EXPECT_NE(pages.error().message.find("页数过多"), std::string::npos);

  // Each file gets 415 and the shared kUnsupportedDocument text: an executable, a .png whose bytes
  // are not a picture, and a zip that is not an Office file. The name alone does not decide the
  // reader.
  for (auto [name, bytes] : {std::pair<std::string, std::string>{"tool.exe", "MZ\x90\x00binary"},
                             {"fake.png", "this is plain text"},
                             {"x.zip", std::string("PK\x03\x04", 4) + "zzzz"}}) {
    auto r = extract_text(name, bytes, {});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().status, 415) << name;
    EXPECT_EQ(r.error().message, kUnsupportedDocument);
  }
  // Markdown is returned exactly as given.
  auto txt = extract_text("notes.md", "# 标题\n正文", {});
  ASSERT_TRUE(txt);
  EXPECT_EQ(*txt, "# 标题\n正文");
}
