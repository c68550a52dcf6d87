/*
 * Exercises passage splitting, directory import and keyword search of the knowledge store against
 * a SQLite database opened fresh for each fixture test. The fixture opens the store in SetUp and
 * closes it in TearDown before deleting its directory, so each test sees only what it imports
 * itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gateway/knowledge.h"
#include "test_files.h"

using namespace veyra;
using namespace veyra::gateway;
using namespace veyra::gateway::testing;

namespace {
struct KnowledgeDb : ::testing::Test {
  std::filesystem::path dir = temp_dir("kb");
  data::Store database;
  void SetUp() override { database.reset(data::open_engine("sqlite:" + dir.string(), {.readers = 1})); }
  void TearDown() override {
    // The store is closed first so its files are no longer held open when the directory is
    // deleted.
    database.close();
    std::filesystem::remove_all(dir);
  }
};
}  // namespace

TEST(GatewayKnowledge, PassagesFollowLineBreaksAndStayBounded) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "第" + std::to_string(i) + "条：国有企业合同须经法务审核后方可签署。\n";
  auto ps = split_passages(text, 100);
  ASSERT_GT(ps.size(), 3u);
  // The bound is 600 bytes: 100 times 3, the UTF-8 width of the Chinese characters in this text,
  // then doubled.
  for (auto& p : ps) EXPECT_LE(p.size(), 100u * 3 * 2);
  // A 3000-byte run with no line break must still be cut into at least five passages, so splitting
  // does not depend on finding breaks.
  auto one = split_passages(std::string(3000, 'a'), 400);
  EXPECT_GE(one.size(), 5u);
}

TEST_F(KnowledgeDb, ChineseQueriesFindTheImportedPassage) {
  auto root = dir / "corpus";
  std::filesystem::create_directories(root / "policy");
  std::ofstream(root / "policy" / "contract.md")
      << "# 合同管理办法\n\n第一条 合同审批流程：业务部门起草，法务部门审核，分管领导审批后签署。\n\n"
         "第二条 合同金额超过五百万元的，须提交总经理办公会审议。\n";
  std::ofstream(root / "finance.txt") << "东财集团2023年度财务报表显示，营业收入同比增长百分之十二。\n";
  std::ofstream(root / "ignored.bin") << "binary";
  std::ofstream(root / "broken.pdf") << "not a pdf";
  // Of the four files, the unreadable PDF is the one reported as skipped, while the .bin file is
  // neither counted nor reported.
  auto report = import_directory(database, root.string(), {});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->documents, 2);
  EXPECT_EQ(report->skipped.size(), 1u);  // broken.pdf

  struct Case {
    std::string query, title, snippet;
  } cases[] = {
      {"合同审批流程", "合同管理办法", "法务部门审核"},
      {"请问合同金额超过五百万元怎么办", "合同管理办法", "总经理办公会"},
      {"东财集团 2023 财务报表", "finance", "营业收入"},
      {"营收", "", ""},
      {"审批", "合同管理办法", "审批"},
  };
  for (auto& c : cases) {
    auto found = database.read_blocking([&](data::Session& s) { return s.knowledge().search(c.query, 3); });
    // An empty title marks a query that must match nothing at all.
    if (c.title.empty()) {
      EXPECT_TRUE(found.empty()) << c.query;
      continue;
    }
    ASSERT_FALSE(found.empty()) << c.query;
    EXPECT_EQ(found[0].title, c.title) << c.query;
    EXPECT_NE(found[0].content.find(c.snippet), std::string::npos) << c.query;
    EXPECT_NE(format_passages(found).find("【" + c.title + "】"), std::string::npos);
  }

  // Importing again replaces documents instead of duplicating them.
  auto again = import_directory(database, root.string(), {});
  ASSERT_TRUE(again);
  auto docs = database.read_blocking([](data::Session& s) { return s.knowledge().list(); });
  EXPECT_EQ(docs.size(), 2u);
  // A single hit after the second import shows that the earlier passages were replaced, not kept
  // beside the new ones.
  auto hits = database.read_blocking([](data::Session& s) { return s.knowledge().search("合同审批流程", 10); });
  EXPECT_EQ(hits.size(), 1u);
  // A directory that does not exist makes the import return an error rather than an empty report.
  EXPECT_FALSE(import_directory(database, (dir / "missing").string(), {}));
}
