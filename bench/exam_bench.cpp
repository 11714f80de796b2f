// The exam pages against their baselines, side by side in one run:
// - drawing 100 questions of one type from 1,000,000 matching ones costs at most twice
//   drawing them from 1,000; drawing from 100,000 stays far below one query that reads
//   all the matching ids (quorix-page's memory when drawing: bench/page_memory.sh);
// - the answer sheet and its grading for 100 questions of all six types, against 100
//   key lookups of Question rows through a prepared statement.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/date.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "support/test_support.h"

namespace quorix {
namespace {

// A main database in a folder of its own, removed at the end of the run.
class BenchSite {
 public:
  explicit BenchSite(const std::string& name) {
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() /
           ("quorix-bench-" + name + "-" + std::to_string(seed()));
    std::filesystem::create_directories(dir_);
    CreateDatabase((dir_ / "main.db").string(), MainSchemaSql());
    db_.Open(ConnStr());
  }
  ~BenchSite() {
    db_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string ConnStr() const { return "sqlite:" + (dir_ / "main.db").string(); }
  Connection& db() { return db_; }

  int AddQuestion(int type, const std::string& title, const std::string& content,
                  const std::string& answer) {
    const Variant values[] = {title, content, answer, type};
    db_.Execute(
        "INSERT INTO Question (Question_Title, Question_Content, Question_Answer, Question_Type, "
        "Question_Category, Question_Admin) VALUES (?,?,?,?,1,1)",
        values);
    return static_cast<int>(db_.backend().LastInsertId());
  }

  int AddPaper(const std::array<std::int64_t, kQuestionTypes>& type_counts,
               const std::array<std::int64_t, kQuestionTypes>& totals) {
    PaperComposition composition;
    composition.points_text = {"1", "2", "3", "4", "5", "6"};
    composition.partial_percent = 50;
    composition.type_counts = type_counts;
    const StoredComposition stored = Format(composition);
    const Variant values[] = {
        Date{Today().seconds - 86400}, Date{Today().seconds + 86400}, stored.paper_num,
        stored.paper_content,          Variant::FromInt64(totals[0]), Variant::FromInt64(totals[1]),
        Variant::FromInt64(totals[2]), Variant::FromInt64(totals[3]), Variant::FromInt64(totals[4]),
        Variant::FromInt64(totals[5])};
    db_.Execute(
        "INSERT INTO Paper (Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, Paper_Type, "
        "Paper_Check, Paper_Num, Paper_Content, Paper_Question0, Paper_Question1, "
        "Paper_Question2, Paper_Question3, Paper_Question4, Paper_Question5, Paper_Practise, "
        "Paper_Vacancy, Paper_ChangeOption, Paper_AllNum) "
        "VALUES ('测验', ?, ?, 0, 0, 1, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, 1, 0)",
        values);
    return static_cast<int>(db_.backend().LastInsertId());
  }

  PageInput Input(int paper) const {
    PageInput input;
    input.application["ConnStr"] = ConnStr();
    input.cookies["Users_Paper"] = std::to_string(paper);
    return input;
  }

 private:
  std::filesystem::path dir_;
  Connection db_;
};

Variant RunExamPage(PageInput input, std::string_view method, std::span<const Variant> args) {
  return testing::RunMethodPage("QuorixExam.Cls_Exam", std::move(input), method, args);
}

// --- Drawing ------------------------------------------------------------------------

// One bank with 1,000,000 true/false, 100,000 multiple-choice and 1,000 single-choice
// questions, so that drawing from each size runs on the same file.
constexpr int kHugeBank = 1000000;
constexpr int kLargeBank = 100000;
constexpr int kSmallBank = 1000;

BenchSite& DrawingSite() {
  static BenchSite* site = [] {
    auto* s = new BenchSite("draw");
    s->db().Execute("BEGIN");
    for (int i = 0; i < kHugeBank; ++i) s->AddQuestion(0, "判断", "", "对");
    for (int i = 0; i < kSmallBank; ++i) s->AddQuestion(1, "单选", "A<br />B", "A");
    for (int i = 0; i < kLargeBank; ++i) s->AddQuestion(2, "多选", "A<br />B", "A、B");
    s->db().Execute("COMMIT");
    return s;
  }();
  return *site;
}

// Drawing 100 of the bank of `type` through the exam page, as an examinee's start does;
// the first draw, which reads the ids into the cache, runs before the timing.
void DrawFromBank(benchmark::State& state, int type) {
  BenchSite& site = DrawingSite();
  std::array<std::int64_t, kQuestionTypes> counts{};
  counts[type] = 100;
  const int paper = site.AddPaper(counts, counts);
  benchmark::DoNotOptimize(RunExamPage(site.Input(paper), "GetQuestion", {}));
  for (auto _ : state) {
    const Variant drawn = RunExamPage(site.Input(paper), "GetQuestion", {});
    benchmark::DoNotOptimize(drawn);
  }
}

void BM_Draw100Of1000000(benchmark::State& state) { DrawFromBank(state, 0); }
BENCHMARK(BM_Draw100Of1000000)->Unit(benchmark::kMicrosecond);

void BM_Draw100Of1000(benchmark::State& state) { DrawFromBank(state, 1); }
BENCHMARK(BM_Draw100Of1000)->Unit(benchmark::kMicrosecond);

void BM_Draw100Of100000(benchmark::State& state) { DrawFromBank(state, 2); }
BENCHMARK(BM_Draw100Of100000)->Unit(benchmark::kMicrosecond);

// The first draw after the bank changed: the 1,000,000 ids are read anew.
void BM_Draw100Of1000000AfterAChange(benchmark::State& state) {
  BenchSite& site = DrawingSite();
  const int paper = site.AddPaper({100, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0});
  for (auto _ : state) {
    state.PauseTiming();
    site.db().Execute("UPDATE Question SET Question_Category=1 WHERE Question_Id=1");
    state.ResumeTiming();
    const Variant drawn = RunExamPage(site.Input(paper), "GetQuestion", {});
    benchmark::DoNotOptimize(drawn);
  }
}
BENCHMARK(BM_Draw100Of1000000AfterAChange)->Unit(benchmark::kMillisecond);

void BM_Baseline_ReadAllMatchingIds(benchmark::State& state) {
  BenchSite& site = DrawingSite();
  Connection conn;
  conn.Open(site.ConnStr());
  const Variant type[] = {2};
  for (auto _ : state) {
    Recordset rs;
    rs.Open("Select Question_Id From [Question] Where Question_Type=?", conn, type);
    std::vector<std::int64_t> ids;
    for (; !rs.Eof(); rs.MoveNext()) ids.push_back(rs.Field(std::size_t{0}).ToInt64());
    rs.Close();
    benchmark::DoNotOptimize(ids.data());
  }
}
BENCHMARK(BM_Baseline_ReadAllMatchingIds)->Unit(benchmark::kMillisecond);

// --- Answer sheet and grading -------------------------------------------------------

struct SheetFixture {
  BenchSite site{"sheet"};
  int paper = 0;
  std::vector<Variant> lists;  // the six lists, then TimeOutDo for the grading
  std::vector<int> ids;
  PageInput graded_input;
};

SheetFixture& Sheet() {
  static SheetFixture* fixture = [] {
    auto* f = new SheetFixture;
    // A bank of some thousand questions, of which 100 are on the sheet.
    const char* titles[] = {"地球绕太阳公转（&nbsp;&nbsp;）", "首都是（&nbsp;&nbsp;）",
                            "水果是（&nbsp;&nbsp;）",         "中国的首都是（&nbsp;&nbsp;）。",
                            "简述光合作用的过程。",           "制作一张课程表并上传。"};
    const char* contents[] = {"",
                              "A、上海<br />B、北京<br />C、广州<br />D、深圳",
                              "A、苹果<br />B、白菜<br />C、香蕉<br />D、土豆",
                              "",
                              "光合作用是……",
                              "使用表格软件"};
    const char* answers[] = {"对", "B", "A、C", "北京", "", ""};
    const char* posted[] = {"对", "B", "A, C", "北京", "叶绿体吸收光能……", "upload/table.xlsx"};
    f->site.db().Execute("BEGIN");
    std::array<std::string, kQuestionTypes> lists;
    std::array<std::int64_t, kQuestionTypes> totals{};
    for (int i = 0; i < 3000; ++i) {
      const int type = i % kQuestionTypes;
      const int id = f->site.AddQuestion(type, titles[type], contents[type], answers[type]);
      if (i % 30 < kQuestionTypes && f->ids.size() < 100) {  // spread over the bank
        f->ids.push_back(id);
        if (lists[type].empty()) lists[type].push_back(',');
        lists[type] += std::to_string(id);
        lists[type] += ',';
        ++totals[type];
        f->graded_input.form["QuestionA" + std::to_string(id)] = {posted[type]};
      }
    }
    f->site.db().Execute("COMMIT");
    f->paper = f->site.AddPaper({}, totals);
    for (const std::string& list : lists) f->lists.emplace_back(list);
    const PageInput base = f->site.Input(f->paper);
    f->graded_input.application = base.application;
    f->graded_input.cookies = base.cookies;
    return f;
  }();
  return *fixture;
}

void BM_WriteQuestionThenGetFraction100(benchmark::State& state) {
  SheetFixture& f = Sheet();
  std::vector<Variant> grading_args = f.lists;
  grading_args.emplace_back(std::int16_t{0});
  for (auto _ : state) {
    const Variant sheet = RunExamPage(f.site.Input(f.paper), "WriteQuestion", f.lists);
    const Variant record = RunExamPage(f.graded_input, "GetFraction", grading_args);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_WriteQuestionThenGetFraction100)->Unit(benchmark::kMicrosecond);

void BM_Baseline_100QuestionKeyLookups(benchmark::State& state) {
  SheetFixture& f = Sheet();
  Connection conn;
  conn.Open(f.site.ConnStr());
  for (auto _ : state) {
    for (int id : f.ids) {
      Recordset rs;
      const Variant key[] = {id};
      rs.Open("Select * From [Question] Where Question_Id=?", conn, key);
      benchmark::DoNotOptimize(rs.Field("Question_Title"));
      rs.Close();
    }
  }
}
BENCHMARK(BM_Baseline_100QuestionKeyLookups)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorix
