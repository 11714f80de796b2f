/*
 * Builds a small ready-to-use site, as SQLite files or inside a PostgreSQL database. Both ways run
 * in the same order: refuse if a site is there, create and fill the main database, then create and
 * fill one exam database per paper, and return the two connection strings. The filling functions
 * see only an open connection whose schema has been applied, so both backends get the same rows.
 * The ids in kDemoPapers have to match those FillMain gives its papers, since exam databases are
 * named by paper id.
 */
#include "demo.h"

#include <filesystem>
#include <vector>

#include "quorix/database.h"
#include "quorix/date.h"
#include "quorix/error.h"

namespace quorix::tools {
namespace {

// Titles are stored as HTML, so the gap is made of entities; plain spaces would collapse when
// shown.
constexpr std::string_view kBlank = "（&nbsp;&nbsp;）";

// In types 1 and 2 the content holds the options, parted by <br />, and the answer holds their
// letters, joined by 、 when there are several. Types 4 and 5 have no answer and keep a model
// answer or marking hint in the content.
struct DemoQuestion {
  // Indexes per_type in FillMain, so it must stay within 0 to 5.
  int type;
  const char* title;  // with {} where the blank marker stands
  const char* answer;
  const char* content;
};

// Titles as the bank stores them; {} marks the answer's place.
constexpr DemoQuestion kQuestions[] = {
    {0, "地球绕太阳公转{}", "对", ""},
    {0, "水在标准大气压下100摄氏度沸腾{}", "对", ""},
    {0, "月亮自己会发光{}", "错", ""},
    {0, "一年有十三个月{}", "错", ""},
    {0, "长江是中国最长的河流{}", "对", ""},
    {0, "太阳从西边升起{}", "错", ""},
    {0, "三角形的内角和是180度{}", "对", ""},
    {0, "鲸鱼是鱼类{}", "错", ""},
    {1, "下列城市中，首都是{}", "B", "A、上海<br />B、北京<br />C、广州"},
    {1, "一周有几天{}", "C", "A、五天<br />B、六天<br />C、七天<br />D、八天"},
    {1, "最大的行星是{}", "A", "A、木星<br />B、地球<br />C、火星"},
    {1, "2加3等于{}", "B", "A、4<br />B、5<br />C、6"},
    {1, "水的化学式是{}", "A", "A、H2O<br />B、CO2<br />C、O2"},
    {1, "光速最快的介质是{}", "C", "A、水<br />B、玻璃<br />C、真空"},
    {1, "中国的国土面积约为{}", "B",
     "A、500万平方公里<br />B、960万平方公里<br />C、1500万平方公里"},
    {1, "十二生肖的第一位是{}", "A", "A、鼠<br />B、牛<br />C、虎"},
    {2, "以下属于水果的是{}", "A、C", "A、苹果<br />B、白菜<br />C、香蕉"},
    {2, "以下是偶数的是{}", "B、D", "A、1<br />B、2<br />C、3<br />D、4"},
    {2, "以下属于哺乳动物的是{}", "A、B", "A、狗<br />B、猫<br />C、鸡"},
    {2, "以下是中国的省份的是{}", "A、B、C", "A、四川<br />B、湖南<br />C、浙江<br />D、东京"},
    {2, "以下是颜色的是{}", "A、C", "A、红<br />B、跑<br />C、蓝"},
    {2, "以下是质数的是{}", "B、C", "A、4<br />B、5<br />C、7<br />D、9"},
    {3, "中国的首都是{}。", "北京", ""},
    {3, "一天有{}个小时。", "24", ""},
    {3, "水的沸点是{}摄氏度。", "100", ""},
    {3, "太阳系中离太阳最近的行星是{}。", "水星", ""},
    {3, "世界上最高的山峰是{}。", "珠穆朗玛峰", ""},
    {3, "三乘以四等于{}。", "12", ""},
    {4, "简述光合作用的过程。", nullptr, "植物利用光能，把二氧化碳和水合成有机物并放出氧气。"},
    {4, "简述水的三种状态。", nullptr, "固态、液态和气态。"},
    {4, "简述四季形成的原因。", nullptr, "地轴倾斜，地球绕太阳公转。"},
    {4, "简述你的学习计划。", nullptr, "言之有理即可。"},
    {5, "用表格软件制作一张课程表并上传。", nullptr, "表格含星期与节次。"},
    {5, "用文字处理软件写一封信并上传。", nullptr, "格式正确，内容完整。"},
    {5, "用画图软件画一幅风景画并上传。", nullptr, "画面完整即可。"},
    {5, "制作一份演示文稿介绍你的家乡并上传。", nullptr, "不少于五页。"},
};

// Replaces the first {} only. A title without one, as in types 4 and 5, is stored unchanged.
std::string StoredTitle(std::string_view title) {
  std::string out(title);
  const std::size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, kBlank);
  return out;
}

// The values are bound by position: all 26 must stay in the order of the column list below. The
// caller has to keep all_num in step with num and totals, as nothing here computes it.
void AddPaper(Connection& db, std::int64_t id, const char* name, int type, const char* num,
              double all_num, const char* content, const int (&totals)[6]) {
  // Starts a day back and ends 365 days ahead, so the paper is open as soon as the site exists.
  const Date start = Date{Today().seconds - 86400};
  const Date end = Date{Today().seconds + std::int64_t{365} * 86400};
  const Variant values[] = {Variant::FromInt64(id),
                            name,
                            start,
                            end,
                            0,
                            1,
                            type,
                            "doc/docx/xls/xlsx/txt/zip/png/jpg",
                            1,
                            num,
                            all_num,
                            0,
                            content,
                            totals[0],
                            totals[1],
                            totals[2],
                            totals[3],
                            totals[4],
                            totals[5],
                            0,
                            0,
                            60,
                            0,
                            "",
                            1,
                            1};
  db.Execute(
      "INSERT INTO Paper (Paper_Id, Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, "
      "Paper_ReDo, Paper_Type, Paper_FileType, Paper_Check, Paper_Num, Paper_AllNum, "
      "Paper_Vacancy, Paper_Content, Paper_Question0, Paper_Question1, Paper_Question2, "
      "Paper_Question3, Paper_Question4, Paper_Question5, Paper_Practise, Paper_QuestionTrue, "
      "Paper_ExamTime, Paper_ExamType, Paper_ExamClasses, Paper_ChangeOption, Paper_Admin) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      values);
}

}  // namespace

namespace {

// The files the demo makes; every one is checked before the first is made, and what a
// failed run made is removed, so that a second run can start afresh.
constexpr int kDemoPapers[] = {1, 2};

std::string ExamPath(const std::filesystem::path& root, int paper_id) {
  return (root / "papers" / ("Paper" + std::to_string(paper_id) + ".mdb")).string();
}

// Declared here because the two entry points below call them before their definitions.
void FillMain(Connection& db);
void FillExam(Connection& exam);

}  // namespace

DemoSite MakeDemoSite(const std::string& dir) {
  namespace fs = std::filesystem;
  // Made absolute so that the returned connection strings hold from any working directory.
  const fs::path root = fs::absolute(dir);
  const std::string main_path = (root / "main.db").string();
  std::vector<std::string> files = {main_path};
  for (int paper_id : kDemoPapers) files.push_back(ExamPath(root, paper_id));
  // Stays outside the try block: a refusal must not reach the clean-up, which would delete the
  // site already there.
  for (const std::string& file : files) {
    if (fs::exists(file)) throw Error("The database file '" + file + "' exists already");
  }
  fs::create_directories(root / "papers");
  try {
    CreateDatabase(main_path, MainSchemaSql());
    {
      Connection db;
      db.Open("sqlite:" + main_path);
      FillMain(db);
    }
    for (int paper_id : kDemoPapers) {
      const std::string exam_path = ExamPath(root, paper_id);
      CreateDatabase(exam_path, ExamSchemaSql());
      Connection exam;
      exam.Open("sqlite:" + exam_path);
      FillExam(exam);
    }
  } catch (...) {
    // The error_code form keeps a file that was never made from raising and hiding the first
    // error, which is rethrown. The -wal and -shm files are SQLite's companions to a database.
    // Unwinding has destroyed the connections by now.
    std::error_code ec;
    for (const std::string& file : files) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file + suffix, ec);
    }
    throw;
  }
  return {"sqlite:" + main_path, "sqlite:" + (root / "papers").string()};
}

DemoSite MakePostgresDemoSite(const std::string& uri) {
  {
    Connection db;
    db.Open(uri);
    Recordset rs;
    // PostgreSQL folds unquoted names to lower case, hence 'paper' and 'paper1'. Either exam
    // schema, or a paper table in the current schema, makes the count nonzero.
    rs.Open(
        "SELECT Count(*) FROM pg_namespace WHERE nspname IN ('paper1', 'paper2') OR "
        "(nspname = current_schema() AND EXISTS (SELECT 1 FROM pg_class WHERE relname = 'paper' "
        "AND relnamespace = pg_namespace.oid))",
        db);
    if (rs.Field(0).ToInt64() != 0) {
      throw Error("The database holds a site already (its Paper table or an exam schema)");
    }
  }
  CreateDatabaseAt(uri, MainSchemaSql());
  {
    Connection db;
    db.Open(uri);
    FillMain(db);
  }
  for (int paper_id : kDemoPapers) {
    const std::string exam_uri = uri + "/Paper" + std::to_string(paper_id) + ".mdb";
    CreateDatabaseAt(exam_uri, ExamSchemaSql());
    Connection exam;
    exam.Open(exam_uri);
    FillExam(exam);
  }
  return {uri, uri};
}

namespace {

// Needs freshly created tables: questions, classes and students refer to categories, departments
// and classes by ids counted from 1.
void FillMain(Connection& db) {
  Transaction transaction(db);
  for (const char* category : {"常识", "语文", "数学"}) {
    const Variant name[] = {category};
    db.Execute("INSERT INTO QuestionCategory (QuestionCategory_Name) VALUES (?)", name);
  }
  int per_type[6] = {};
  for (const DemoQuestion& q : kQuestions) {
    // Deals each type's questions out to categories 1, 2, 3, 1 and so on. The four of type 4 land
    // in 1, 2, 3, 1, which leaves category 3 the single one that paper 2 draws from it.
    const int category = per_type[q.type]++ % 3 + 1;
    const Variant values[] = {StoredTitle(q.title),
                              q.content,
                              q.answer ? Variant(q.answer) : Variant::Null(),
                              q.type,
                              category,
                              1};
    db.Execute(
        "INSERT INTO Question (Question_Title, Question_Content, Question_Answer, Question_Type, "
        "Question_Category, Question_Admin) VALUES (?,?,?,?,?,?)",
        values);
  }
  db.Execute("INSERT INTO Department (Department_Id, Department_Name) VALUES (1, '信息学院')");
  db.Execute(
      "INSERT INTO Classes (Classes_Id, Classes_Name, Classes_Department) "
      "VALUES (1, '计算机1班', 1)");
  db.Execute(
      "INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, Student_Classes) "
      "VALUES ('student', 'student123', '张三', 1)");
  // The total is points times count, type by type: 2*3 + 3*3 + 4*2 + 3*2 + 10*1 + 10*1 = 49.
  AddPaper(db, 1, "常识测验（按题型抽题）", 0, "2||3||4-50||3||10||10", 49, "3||3||2||2||1||1&||&",
           {3, 3, 2, 2, 1, 1});
  // The counts sit in the three category parts and add up to the totals: type 0 has 2 + 1 + 0 = 3,
  // type 3 has 0 + 1 + 1 = 2. The points give 6 + 6 + 4 + 6 + 10 + 0 = 32.
  AddPaper(db, 2, "分类练习（按分类抽题）", 1, "2||3||4-50||3||10||10", 32,
           "0||0||0||0||0||0&||&1|AA|2||1||0||0||0||0&--&2|AA|1||1||1||1||0||0&--&"
           "3|AA|0||0||0||1||1||0&--&",
           {3, 2, 1, 2, 1, 0});
  // The rows above were stored with their keys; new ones follow them.
  for (const char* table : {"Paper", "Department", "Classes"}) {
    // In PostgreSQL an explicit key does not move the sequence, so a later insert could be given 1
    // again and collide. Tables filled without keys need no such step.
    db.backend().SyncKeySequence(table, std::string(table) + "_Id");
  }
  transaction.Commit();
}

void FillExam(Connection& exam) {
  exam.Execute(
      "INSERT INTO Users (Users_LoginName, Users_LoginPass, Users_Name) "
      "VALUES ('temp1', 'temp123', '临时考生')");
}

}  // namespace

}  // namespace quorix::tools
