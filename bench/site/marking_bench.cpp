// The teacher's reports against their baselines, side by side in one run:
// - the statistics of a paper with 1,000 final results of 100 questions each (the
//   matrix read and assembled, the figures computed, the histogram drawn), against one
//   query that reads the same 100,000 stored points;
// - the CSV export of a paper's results (10,000 results of 20 questions, and 1,000 for
//   the memory comparison), against one query that reads the same result rows. The
//   counter peak_heap_kb is the most heap in use above the start of the export while
//   it runs: it stays the same for 1,000 and 10,000 results when the export streams.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "pages/admin_reports.h"
#include "pages/item_statistics.h"
#include "pages/paper_statistics.h"
#include "quorix/database.h"
#include "store/site_data.h"

namespace quorix::site {
namespace {

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// A main database with the site's tables and `results` final results of paper 1,
// each drawn `questions` questions worth 2 points, the last one marked by hand.
class ReportSite {
 public:
  ReportSite(int results, int questions) {
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() / ("quorix-site-bench-" + std::to_string(seed()));
    std::filesystem::create_directories(dir_ / "papers");
    CreateDatabase((dir_ / "main.db").string(), MainSchemaSql());
    PrepareSiteTables(ConnStr());
    Connection db;
    db.Open(ConnStr());
    std::mt19937 random(7);
    Transaction transaction(db);
    for (int r = 1; r <= results; ++r) {
      double total = 0;
      for (int q = 1; q <= questions; ++q) {
        // Stronger examinees (higher r) earn more often, so the items discriminate.
        const bool earned = static_cast<int>(random() % static_cast<unsigned>(results)) < r;
        const double points = earned ? 2 : 0;
        total += points;
        const Variant mark[] = {Key(r), Key(q), q == questions ? 4 : 0,
                                q - 1,  2.0,    q == questions ? 1 : 0,
                                points, "答案"};
        db.Execute(
            "INSERT INTO SiteMark (SiteResult_Id, Question_Id, Question_Type, SiteMark_Position, "
            "SiteMark_MaxPoints, SiteMark_ByHand, SiteMark_Points, SiteMark_Answer) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            mark);
      }
      const Variant result[] = {Key(r),    Key(r),          "考生" + std::to_string(r),
                                total - 2, 2.0 * questions, "2026-12-22 09:00:00"};
      db.Execute(
          "INSERT INTO SiteResult (SiteResult_Id, Users_Id, ExamType, Paper_Id, Users_Name, "
          "SiteResult_Score, SiteResult_FullScore, SiteResult_TimedOut, SiteResult_Time) "
          "VALUES (?, ?, 1, 1, ?, ?, ?, 0, ?)",
          result);
      const Variant score[] = {Key(r), total};
      db.Execute(
          "INSERT INTO SiteScore (SiteResult_Id, SiteScore_Total, SiteScore_Waiting, "
          "SiteScore_Started) VALUES (?, ?, 0, '2026-12-22 08:00:00')",
          score);
    }
    transaction.Commit();
  }
  ~ReportSite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string ConnStr() const { return "sqlite:" + (dir_ / "main.db").string(); }
  std::string ExamConnStr() const { return "sqlite:" + (dir_ / "papers").string(); }

 private:
  std::filesystem::path dir_;
};

ReportSite& StatisticsSite() {
  static ReportSite site(1000, 100);
  return site;
}

void BM_Statistics1000x100(benchmark::State& state) {
  SiteData data(StatisticsSite().ConnStr(), StatisticsSite().ExamConnStr());
  for (auto _ : state) {
    const PaperMatrix matrix = PaperMatrixOf(data, 1);
    const PaperStatistics stats = ComputeStatistics(matrix.items);
    benchmark::DoNotOptimize(ScoreHistogramSvg(matrix.items.totals, 200, "成绩分布"));
    if (stats.questions.size() != 100 || stats.scores.count != 1000) {
      state.SkipWithError("the matrix is not 1,000 by 100");
    }
  }
}
BENCHMARK(BM_Statistics1000x100)->Unit(benchmark::kMillisecond);

void BM_StatisticsBaselineReadPoints(benchmark::State& state) {
  Connection db;
  db.Open(StatisticsSite().ConnStr());
  for (auto _ : state) {
    const QueryResult rows =
        db.backend().Query("SELECT SiteResult_Id, Question_Id, SiteMark_Points FROM SiteMark", {});
    benchmark::DoNotOptimize(rows.rows.size());
  }
}
BENCHMARK(BM_StatisticsBaselineReadPoints)->Unit(benchmark::kMillisecond);

ReportSite& ExportSite(int results) {
  static ReportSite small(1000, 20);
  static ReportSite large(10000, 20);
  return results == 1000 ? small : large;
}

void BM_ExportCsv(benchmark::State& state) {
  ReportSite& site = ExportSite(static_cast<int>(state.range(0)));
  SiteData data(site.ConnStr(), site.ExamConnStr());
  std::size_t bytes = 0, peak = 0;
  for (auto _ : state) {
    bytes = 0;
    const std::size_t start = HeapInUse();
    WriteResultsCsv(data, 1, [&](std::string_view row) {
      bytes += row.size();
      peak = std::max(peak, HeapInUse() - std::min(HeapInUse(), start));
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap_kb"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_ExportCsv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExportBaselineReadResults(benchmark::State& state) {
  Connection db;
  db.Open(ExportSite(10000).ConnStr());
  for (auto _ : state) {
    const QueryResult rows = db.backend().Query("SELECT * FROM SiteResult WHERE Paper_Id = 1", {});
    benchmark::DoNotOptimize(rows.rows.size());
  }
}
BENCHMARK(BM_ExportBaselineReadResults)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix::site
