// Knowledge search gives the same passages in the same order on both engines for the same corpus:
// SQLite's FTS5 trigram index with bm25, PostgreSQL's pg_trgm indexes with the same ranking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/store.h"
#include "support/pg_test_db.h"
#include "support/server_process.h"

using namespace veyra;
using namespace veyra::test;

namespace {

// One document: its title, its source file name and the passages stored for it.
struct Doc {
  std::string title, source;
  std::vector<std::string> passages;
};

// Built once on first use. It mixes Chinese and English documents and repeats terms such as 采购
// across documents, so ranking decides the order of hits.
const std::vector<Doc>& corpus() {
  static const std::vector<Doc> docs = {
      {"采购管理制度", "采购.md",
       {"第五条 单笔采购金额超过五十万元的，应当公开招标，并由采购委员会集体决策。",
        "第六条 采购金额在五万元以下的，可由部门负责人审批后直接采购。",
        "第七条 公开招标的公告应当在公司网站发布，期限不少于二十日。"}},
      {"员工休假办法", "休假.txt",
       {"员工年休假按工龄计算，满一年不满十年的年休假五天，满十年不满二十年的十天。",
        "病假需提供医院证明；事假按日扣减工资。"}},
      {"Travel Policy", "travel.md",
       {"Economy class is the rule for flights under six hours. Business class needs approval.",
        "Hotel costs are reimbursed up to the city limit; receipts are required for every night."}},
      {"合同审查要点", "合同.md",
       {"合同金额超过一百万元的，须经法务部审查并由总经理签字。",
        "合同中的违约金条款应当明确计算方式，不得显失公平。采购合同同样适用。"}},
  };
  return docs;
}

// Runs a top-5 knowledge search in a read session and keeps the title and content of each hit in
// the order returned, so the results of two engines can be compared with ==.
std::vector<std::pair<std::string, std::string>> search(data::Store& store, const std::string& query) {
  auto job = [query](data::Session& s) { return s.knowledge().search(query, 5); };
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& p : store.read_blocking(job)) out.emplace_back(p.title, p.content);
  return out;
}

class KnowledgeParity : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips unless a cluster is configured. Otherwise each test gets a fresh PostgreSQL database
    // and a SQLite store in a temporary directory, both with one reader, loaded with the same
    // corpus.
    if (pg_test_cluster().empty()) GTEST_SKIP() << "VEYRA_TEST_DATABASE names no PostgreSQL cluster";
    pg_db.emplace(pg_test_cluster());
    sqlite = std::make_unique<data::Store>(data::open_engine("sqlite:" + dir.path().string(), {.readers = 1}));
    postgres = std::make_unique<data::Store>(data::open_engine(pg_db->url(), {.readers = 1}));
    for (auto* store : {sqlite.get(), postgres.get()}) {
      for (const auto& d : corpus()) {
        auto job = [&d](data::Session& s) {
          int64_t chars = 0;
          for (auto& p : d.passages) chars += static_cast<int64_t>(p.size());
          // chars sums the byte sizes of the passages, so both engines receive identical figures,
          // as they do the 1000.
          return s.knowledge().store(d.title, d.source, chars, d.passages, 1000);
        };
        store->write_blocking(job);
      }
    }
  }
  void TearDown() override {
    if (sqlite) sqlite->close();
    if (postgres) postgres->close();
  }
  TempDir dir;
  std::optional<PgTestDatabase> pg_db;
  std::unique_ptr<data::Store> sqlite, postgres;
};

TEST_F(KnowledgeParity, SameHitsInTheSameOrder) {
  struct Case {
    std::string query;
    std::string first_title;  // empty: nothing found
  };
  const std::vector<Case> cases = {
      {"采购金额超过五十万元怎么办", "采购管理制度"},
      {"年休假怎么算", "员工休假办法"},
      {"公开招标", "采购管理制度"},
      {"合同金额 审查", "合同审查要点"},
      {"BUSINESS class flights", "Travel Policy"},
      {"hotel receipts", "Travel Policy"},
      {"假", "员工休假办法"},       // one character: a substring scan
      {"病假，事假", "员工休假办法"},  // two short terms
      {"量子计算机", ""},
      {"采购", "采购管理制度"},
  };
  // Each query must give identical hit lists on both engines, and then either the expected top
  // title or no hits at all.
  for (const auto& c : cases) {
    auto lite = search(*sqlite, c.query);
    auto pg = search(*postgres, c.query);
    EXPECT_EQ(pg, lite) << "query: " << c.query;
    if (c.first_title.empty()) {
      EXPECT_TRUE(pg.empty()) << "query: " << c.query;
    } else {
      ASSERT_FALSE(pg.empty()) << "query: " << c.query;
      EXPECT_EQ(pg.front().first, c.first_title) << "query: " << c.query;
    }
  }
}

TEST_F(KnowledgeParity, ReplacingAndRemovingADocumentChangesTheHitsAlike) {
  for (auto* store : {sqlite.get(), postgres.get()}) {
    // Stores a new document under the same source file name, 采购.md, as an existing one.
    auto replace = [](data::Session& s) {
      return s.knowledge().store("采购管理制度（修订）", "采购.md", 40, {"第五条 单笔采购金额超过一百万元的，应当公开招标。"}, 2000);
    };
    store->write_blocking(replace);
    auto remove = [](data::Session& s) {
      // Removes the document whose source is 合同.md. The test expects write_blocking to pass on the
      // job's result, so false would mean no such document was found.
      for (auto& d : s.knowledge().list())
        if (d.source == "合同.md") return s.knowledge().remove(d.id);
      return false;
    };
    EXPECT_TRUE(store->write_blocking(remove));
  }
  // After the changes the engines must still agree, the new version must rank first, and the
  // removed contract's passages must no longer be found.
  for (const std::string q : {"采购金额超过五十万元", "合同金额", "公开招标"}) EXPECT_EQ(search(*postgres, q), search(*sqlite, q)) << q;
  auto found = search(*postgres, "采购金额超过");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().first, "采购管理制度（修订）");
  EXPECT_TRUE(search(*postgres, "违约金条款").empty());
}

}  // namespace
