// The statistics report of a paper: the final scores summed up with their histogram,
// how hard each question drawn was and how well it separates strong from weak
// examinees, and the paper's internal consistency.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "pages/admin_page.h"
#include "pages/admin_reports.h"
#include "pages/grading.h"
#include "pages/pages.h"
#include "pages/paper_statistics.h"
#include "pages/site_page.h"

namespace quorix::site {
namespace {

// Renders the report for one paper as a single fragment. StatisticsPage loads the paper's matrix
// of results, hands its items to ComputeStatistics, and passes the figures on to be written as a
// summary, a histogram, a table of questions and a closing line on consistency. The matrix and the
// statistics are used side by side, so they must come from the same call sequence. Figures that
// could not be computed arrive as empty optionals and are shown as a dash.
void WriteSummary(Html& html, const ScoreSummary& scores, std::int64_t left_out);
void WriteQuestions(Html& html, AdminPage& admin, const PaperMatrix& matrix,
                    const PaperStatistics& stats);
std::string AlphaText(const CronbachAlpha& alpha);
std::size_t HistogramBins(double full_score);

void StatisticsPage(host::Page& page) {
  AdminPage admin(page);
  // Without a paper there is nothing to report on, and the handler stops before reading any
  // results.
  const auto paper = ReportPaper(admin);
  if (!paper) return;
  const std::int64_t paper_id = paper->Whole("Paper_Id");
  const PaperMatrix matrix = PaperMatrixOf(admin.data, paper_id);
  const PaperStatistics stats = ComputeStatistics(matrix.items);
  ResultFilter all;
  all.paper_id = paper_id;
  // The filter sets only the paper, so the count includes results that the statistics skip. With
  // 40 results of which 37 were summed up, 3 are reported as left out.
  const std::int64_t left_out =
      admin.data.reports.Count(all) - static_cast<std::int64_t>(stats.scores.count);

  StoredText stored(page);
  Html html(Raw("<section class=\"Fragment\" id=\"Statistics\">\n<h2>统计："));
  html << stored(paper->Text("Paper_Name")) << Raw("</h2>\n") << ReportLinks(paper_id);
  WriteSummary(html, stats.scores, left_out);
  const double full_score = paper->Number("Paper_AllNum");
  // With no scores there is nothing to draw, and a full score of 0 would give bins of no width.
  if (stats.scores.count > 0 && full_score > 0) {
    // The picture is the statistics module's markup; its label is escaped there.
    html << Raw("<div class=\"Histogram\">")
         << Raw(ScoreHistogramSvg(matrix.items.totals, full_score, "成绩分布",
                                  HistogramBins(full_score)))
         << Raw("</div>\n");
  }
  WriteQuestions(html, admin, matrix, stats);
  html << Raw("<p id=\"Alpha\">") << AlphaText(stats.alpha) << Raw("</p>\n</section>\n");
  Write(page, html);
}

// Ten bins, or fewer when that makes every bin a whole number of points wide (49
// points: 7 bins of 7), so that the bins' labels stay short.
std::size_t HistogramBins(double full_score) {
  // Tries the largest number of bins first, so 45 points fail at 10 (4.5 wide) and settle on 9
  // bins of 5. Trying stops at 4 to keep the picture from becoming too coarse; 47 points fit none
  // and fall back to 10 bins of 4.7.
  for (std::size_t bins = 10; bins >= 4; --bins) {
    const double width = full_score / static_cast<double>(bins);
    if (width == std::floor(width)) return bins;
  }
  return 10;
}

// Formats with a fixed number of decimals, rounding the last: 72.456 with 2 gives 72.46. Output
// longer than 63 characters would be cut, as snprintf never writes past the buffer.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// A dash stands for a figure that does not exist, so that it cannot be mistaken for a real 0.00.
std::string Optional(const std::optional<double>& value, int decimals = 2) {
  return value ? Fixed(*value, decimals) : "—";
}

void WriteSummary(Html& html, const ScoreSummary& scores, std::int64_t left_out) {
  const std::pair<std::string_view, std::string> figures[] = {
      {"人数", std::to_string(scores.count)}, {"平均分", Optional(scores.mean)},
      {"中位数", Optional(scores.median)},    {"标准差", Optional(scores.standard_deviation)},
      {"最低分", Optional(scores.minimum)},   {"最高分", Optional(scores.maximum)},
  };
  html << Raw("<dl class=\"Stats\" id=\"ScoreSummary\">");
  for (const auto& [label, value] : figures) {
    (html << Raw("<div")).Attribute("data-figure", label)
        << Raw("><dt>") << label << Raw("</dt><dd>") << value << Raw("</dd></div>");
  }
  html << Raw("</dl>\n");
  // Explains why the count above can be smaller than the number of results on file; the line is
  // dropped when nothing was left out.
  if (left_out > 0) {
    html << Raw("<p class=\"Muted\">另有") << left_out
         << Raw("份成绩待评分或未被接受，未计入统计。</p>\n");
  }
}

void WriteQuestions(Html& html, AdminPage& admin, const PaperMatrix& matrix,
                    const PaperStatistics& stats) {
  StoredText stored(admin.page);
  html << Raw(
      "<h3>试题分析</h3>\n<p class=\"Hint\">难度为得分率；区分度为本题得分与其余各题"
      "总分的相关系数，低于0.2的标为区分度低。</p>\n<div class=\"TableScroll\"><table "
      "class=\"List\" id=\"QuestionStatistics\"><thead><tr><th>编号</th><th>题型</th>"
      "<th>试题</th><th>分值</th><th>抽到次数</th><th>难度</th><th>区分度</th><th>"
      "</th></tr></thead><tbody>\n");
  // One index walks both lists, so stats.questions must have an entry for each matrix question, in
  // the same order.
  for (std::size_t q = 0; q < matrix.questions.size(); ++q) {
    const MatrixQuestion& question = matrix.questions[q];
    const QuestionStatistics& s = stats.questions[q];
    // The bank is consulted only for the title. A question deleted since it was drawn therefore
    // keeps its line and figures, with a note in place of the title.
    const auto row = admin.data.bank.Question(question.question_id);
    (html << Raw("<tr")).Attribute("data-question", std::to_string(question.question_id))
        << Raw("><td>") << question.question_id << Raw("</td><td>") << TypeName(question.type)
        << Raw("</td><td class=\"Title\">")
        << (row ? stored(PlainTitle(row->Text("Question_Title"))) : "（该试题已从题库删除）")
        << Raw("</td><td>") << FormatNumber(question.max_points) << Raw("</td><td>")
        << static_cast<std::int64_t>(s.drawn) << Raw("</td><td class=\"Facility\">")
        << (s.facility ? Fixed(*s.facility, 1) + "%" : "—")
        << Raw("</td><td class=\"Discrimination\">") << Optional(s.discrimination)
        << Raw("</td><td>") << Raw(s.weak ? "<span class=\"Weak\">区分度低</span>" : "")
        << Raw("</td></tr>\n");
  }
  // The cell spans all eight columns of the heading, so adding a column means changing the 8 too.
  if (matrix.questions.empty()) {
    html << Raw("<tr><td colspan=\"8\" class=\"Empty\">还没有已完成评分的成绩</td></tr>\n");
  }
  html << Raw("</tbody></table></div>\n");
}

// Turns the coefficient, or the reason there is none, into one sentence. The group size is added
// in each case, so the reader can see how many examinees and shared questions the statement rests
// on.
std::string AlphaText(const CronbachAlpha& alpha) {
  const std::string group = "（" + std::to_string(alpha.examinees) + "名考生、" +
                            std::to_string(alpha.questions) + "道共同试题）";
  // The value is read only in the computed state, which has to come with one; the other states
  // explain themselves without touching it.
  switch (alpha.state) {
    case AlphaState::kComputed:
      return "内部一致性系数 Cronbach's α = " + Fixed(*alpha.value, 2) + group;
    case AlphaState::kTooFewQuestions:
      return "内部一致性系数无法计算：抽到相同试题的考生共同的试题少于2道" + group + "。";
    case AlphaState::kTooFewExaminees:
      return "内部一致性系数无法计算：抽到相同试题的考生少于2名" + group + "。";
    case AlphaState::kZeroTotalVariance:
      return "内部一致性系数无法计算：这些考生的总分全部相同" + group + "。";
  }
  // Reached only if the state is none of the enumerators above; the report then shows an empty
  // paragraph.
  return "";
}

}  // namespace

void RegisterAdminStatsPages(host::PageRegistry& pages) {
  pages.Add("/admin/Statistics.asp", &StatisticsPage);
}

}  // namespace quorix::site
