// The school's students, classes and departments as the administration keeps them:
// the CSV import's check of every row and its all-or-nothing storing, the stored
// login logging in through UsersLogin, and the deletes that refuse while something
// belongs to the row.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pages/student_import.h"
#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

using site::ImportState;

constexpr const char* kHeader = "LoginName,Password,Name,Class,Department\r\n";

// All cases go into one file and are planned together, so their order matters: a duplicate is
// reported with the line of the earlier row. Put a case before "s1" and the expected text
// "用户名与第2行重复" no longer fits.
TEST(StudentImportPlan, NamesTheFaultOfEveryRow) {
  struct Case {
    std::string row;
    ImportState state;
    std::string reason;
  };
  // Each of these values is just past a limit. 51 narrow letters exceed the width of 50, and so do
  // 26 Chinese characters, which count two each and come to 52. The class name is 256 characters
  // against a limit of 255.
  const std::string wide_name(51, 'n');
  std::string twenty_six_chinese;
  for (int i = 0; i < 26; ++i) twenty_six_chinese += "张";
  const std::string long_class(256, 'c');
  const Case cases[] = {
      {"s1,pw1,张三,一班,计算机系", ImportState::kNew, ""},
      {"s2,,李四,一班,计算机系", ImportState::kFaulty, "密码为空"},
      {"s3,pw,,一班,计算机系", ImportState::kFaulty, "姓名为空"},
      {" ,pw,王五,一班,计算机系", ImportState::kFaulty, "用户名为空"},
      {"s4,pw,赵六,一班", ImportState::kFaulty, "应有5个字段，这一行有4个"},
      {wide_name + ",pw,甲,一班,计算机系", ImportState::kFaulty,
       "用户名超过50个字符（中文算两个）"},
      {twenty_six_chinese + ",pw,乙,一班,计算机系", ImportState::kFaulty,
       "用户名超过50个字符（中文算两个）"},
      // Encoded, "<" takes four characters: 13 of them are 52 wide.
      {"s5," + std::string(13, '<') + ",丙,一班,计算机系", ImportState::kFaulty,
       "密码超过50个字符（中文算两个）"},
      {"s6,pw,丁," + long_class + ",计算机系", ImportState::kFaulty, "班级超过255个字"},
      {"S1,pw,戊,一班,计算机系", ImportState::kNew, ""},  // names differ in case
      {"s1,pw9,己,二班,计算机系", ImportState::kFaulty, "用户名与第2行重复"},
      {"old,pw-old,老生,一班,计算机系", ImportState::kUnchanged, ""},
      {"old2,new-pw,老生二,一班,计算机系", ImportState::kChanged, ""},
      {"\"q,1\",\"p\"\"w\",\"庚\",一班,计算机系", ImportState::kNew, ""},
  };
  std::string csv = kHeader;
  for (const Case& c : cases) csv += c.row + "\r\n";
  const std::map<std::string, site::StoredStudent> stored = {
      {"old", {"pw-old", "老生", "一班", "计算机系"}},
      {"old2", {"pw-old", "老生二", "一班", "计算机系"}},
  };
  // The planner reads no database itself; it asks this function for each stored login name, and an
  // empty answer makes the row new. "old" equals its stored row in all four fields and is
  // unchanged, while "old2" differs in the password and is changed.
  const site::StudentImportPlan plan = site::PlanStudentImport(csv, [&](const std::string& name) {
    const auto found = stored.find(name);
    return found == stored.end() ? std::nullopt : std::optional<site::StoredStudent>(found->second);
  });
  ASSERT_EQ(plan.file_error, "");
  // Faulty rows stay in the plan too, one entry per row of the file. This has to stop the test on
  // a mismatch, because the loop below indexes both lists with the same number.
  ASSERT_EQ(plan.rows.size(), std::size(cases));
  std::size_t faulty = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(plan.rows[i].line, i + 2) << cases[i].row;
    EXPECT_EQ(plan.rows[i].state, cases[i].state) << cases[i].row;
    EXPECT_EQ(plan.rows[i].reason, cases[i].reason) << cases[i].row;
    // The comparison adds 1 for a faulty case and 0 for another, which comes to 9 of the 14 cases.
    // The expected total therefore follows the table when cases are added.
    faulty += cases[i].state == ImportState::kFaulty;
  }
  EXPECT_EQ(plan.faulty, faulty);
  EXPECT_FALSE(plan.Storable());
  // In the quoted row a comma belongs to the field and a doubled quote stands for one, so the
  // password reads p"w. The plan holds it HTML-encoded, in the form in which it is stored and
  // compared.
  EXPECT_EQ(plan.rows.back().login_name, "q,1");
  EXPECT_EQ(plan.rows.back().stored_pass, "p&quot;w");
}

// These faults concern the file as a whole: they go into file_error, and no row is planned, not
// even one that could be read.
TEST(StudentImportPlan, RefusesFilesThatAreNoStudentList) {
  const auto none = [](const std::string&) { return std::optional<site::StoredStudent>(); };
  const std::pair<std::string, std::string> cases[] = {
      {"", "文件是空的！"},
      {"Name,Password\r\ns1,pw\r\n", "第一行必须是 LoginName,Password,Name,Class,Department！"},
      {kHeader, "文件中没有考生！"},
      {std::string(kHeader) + "\"s1,pw,a,b,c\r\n", "文件无法读取："},
  };
  for (const auto& [csv, error] : cases) {
    const site::StudentImportPlan plan = site::PlanStudentImport(csv, none);
    // The beginning is enough here, because the message for an unclosed quote goes on after its
    // colon with the reader's own detail.
    EXPECT_TRUE(plan.file_error.starts_with(error)) << csv << " -> " << plan.file_error;
    EXPECT_TRUE(plan.rows.empty());
  }
  // A byte-order mark before the header is allowed.
  const auto plan =
      site::PlanStudentImport("\xEF\xBB\xBF" + std::string(kHeader) + "s1,pw,a,b,c\n", none);
  // The row of this file ends in a bare line feed while its header ends in CRLF, so the reader has
  // to accept both line ends.
  EXPECT_TRUE(plan.Storable()) << plan.file_error;
}

// A lookup that fails (the database) is no fault of the file: its error reaches the
// page, which answers it as an error instead of blaming the file.
TEST(StudentImportPlan, LeavesTheLookupsErrorToThePage) {
  // The return type has to be spelled out: a lambda that only throws would be deduced as returning
  // void and would not fit as a lookup.
  const auto failing = [](const std::string&) -> std::optional<site::StoredStudent> {
    throw Error("the database is gone");
  };
  EXPECT_EQ(
      ErrorOf([&] { site::PlanStudentImport(std::string(kHeader) + "s1,pw,a,b,c\r\n", failing); }),
      "the database is gone");
}

// Each test gets a host and a demo site of its own, so rows stored by one test are not seen by the
// other. Counts are still taken relative to a starting number, since the demo site may bring
// students with it.
class SchoolPages : public ::testing::Test {
 protected:
  void SetUp() override { data.admins.Add("admin", "pw-admin-0001", 1); }
  std::size_t Students() { return CountRows(site.db(), "SELECT * FROM Student"); }

  // The host has to be declared before the data: members are initialised in this order, and the
  // data opens the connection strings that the host has set up.
  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
};

TEST_F(SchoolPages, TheImportStoresNothingWhileARowIsFaultyThenAllInOneGo) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const std::size_t before = Students();
  const std::string good = std::string(kHeader) +
                           "s2024001,a<b&c,张三,一班,新学院\r\n"
                           "s2024002,pw-2,李四,二班,新学院\r\n";
  const std::string faulty = good + "s2024001,pw-3,王五,一班,新学院\r\n";

  // A faulty row: the preview names it, and "store" stores nothing at all.
  for (const std::string step : {"Preview", "Store"}) {
    // Both steps get the same file and have to name the same fault. The store step checks the rows
    // again and does not rely on a preview having been made.
    const auto answer =
        admin.PostFile("/admin/StudentImport.asp", faulty, {{"Step", step, "", ""}});
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("用户名与第2行重复"), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find("有1行有误"), std::string::npos) << answer->body;
  }
  EXPECT_EQ(Students(), before);
  // The import also creates departments that do not exist yet. A department left behind by the
  // refused file would not show in the number of students, so it is looked for separately.
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Department WHERE Department_Name = '新学院'"), 0u);

  // The preview of a good file stores nothing either.
  const auto preview =
      admin.PostFile("/admin/StudentImport.asp", good, {{"Step", "Preview", "", ""}});
  EXPECT_NE(preview->body.find("共2行：新增2，修改0，不变0，有误0。"), std::string::npos)
      << preview->body;
  EXPECT_EQ(Students(), before);

  // The file is sent again in full with the store step. Unlike the preview before it, this request
  // changes the tables.
  const auto stored = admin.PostFile("/admin/StudentImport.asp", good, {{"Step", "Store", "", ""}});
  EXPECT_NE(stored->body.find("导入成功！保存了2名考生。"), std::string::npos) << stored->body;
  EXPECT_EQ(Students(), before + 2);
  // Of the password a<b&c just the "<" is encoded, and the "&" stays as it is. Reading through
  // StudentList also shows that the student is joined to the new department.
  EXPECT_EQ(CountRows(site.db(),
                      "SELECT * FROM StudentList WHERE Department_Name = '新学院' AND "
                      "Student_LoginPass = 'a&lt;b&c'"),
            1u);

  // The password with "<" logs in as typed, through the library's login.
  CookieJar examinee;
  // The examinee has a jar of his own, so the login does not lean on the administrator's cookies.
  // The blanks around the login name are dropped, and the typed password has to be encoded as the
  // import did before the two are compared.
  const auto login = site.Post(
      "/Login.asp", {{"Users_LoginName", " s2024001 "}, {"Users_LoginPass", "a<b&c"}}, examinee);
  EXPECT_EQ(AdminSession::Body(login), "登录成功！");

  // Again: unchanged rows; a changed password is a change.
  const auto again = admin.PostFile("/admin/StudentImport.asp",
                                    std::string(kHeader) + "s2024001,a<b&c,张三,一班,新学院\r\n" +
                                        "s2024002,pw-new,李四,二班,新学院\r\n",
                                    {{"Step", "Store", "", ""}});
  // s2024001 matches its stored row, which means that the comparison is made on the encoded
  // password. s2024002 goes from pw-2 to pw-new, which gives one change and one unchanged row.
  EXPECT_NE(again->body.find("共2行：新增0，修改1，不变1，有误0。"), std::string::npos)
      << again->body;
  EXPECT_EQ(Students(), before + 2);
  // The class was found by its name and used again; a second import must not make another "一班".
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Classes WHERE Classes_Name = '一班'"), 1u);
}

// The test builds a department, a class in it and a student in that class, then tries the deletes
// from the top, where they are refused, and repeats them from the bottom up, where each one clears
// the way for the next.
TEST_F(SchoolPages, DeletesRefuseWhileSomethingBelongsToTheRow) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  ASSERT_EQ(admin.Post("/admin/DepartmentSave.asp", {{"Department_Name", "物理系"}})->body,
            "院系添加成功！");
  // The page answers with a message and not with the new id, so the id is read from the table by
  // the name just stored.
  const auto department = site.db().backend().Query(
      "SELECT Department_Id FROM Department WHERE Department_Name = '物理系'", {});
  const std::string department_id = department.rows.at(0).at(0).ToText();
  EXPECT_EQ(admin.Post("/admin/DepartmentSave.asp", {{"Department_Name", "物理系"}})->body,
            "已有同名的院系！");
  ASSERT_EQ(admin
                .Post("/admin/ClassSave.asp",
                      {{"Classes_Name", "物理1班"}, {"Classes_Department", department_id}})
                ->body,
            "班级添加成功！");
  const std::string class_id =
      site.db()
          .backend()
          .Query("SELECT Classes_Id FROM Classes WHERE Classes_Name = '物理1班'", {})
          .rows.at(0)
          .at(0)
          .ToText();
  ASSERT_EQ(admin
                .Post("/admin/StudentSave.asp", {{"Student_LoginName", "phy1"},
                                                 {"Student_LoginPass", "pw"},
                                                 {"Student_Name", "钱七"},
                                                 {"Student_Classes", class_id}})
                ->body,
            "考生添加成功！");
  // The login name alone decides: another student's name with the login name "phy1" is refused,
  // even in the same class.
  EXPECT_EQ(admin
                .Post("/admin/StudentSave.asp", {{"Student_LoginName", "phy1"},
                                                 {"Student_LoginPass", "pw"},
                                                 {"Student_Name", "别人"},
                                                 {"Student_Classes", class_id}})
                ->body,
            "该用户名已被使用！");

  EXPECT_EQ(admin.Post("/admin/DepartmentDel.asp?Id=" + department_id)->body,
            "该院系下还有班级，请先删除或移走这些班级！");
  EXPECT_EQ(admin.Post("/admin/ClassDel.asp?Id=" + class_id)->body,
            "该班级还有学生，请先删除或移走这些学生！");

  // The search finds the student by name and by login name.
  for (const char* search : {"%E9%92%B1", "phy"}) {
    // The search text goes into the address as it stands, so the Chinese one is already
    // percent-encoded UTF-8: %E9%92%B1 is 钱. Both texts are just the beginning of the value they
    // find.
    const auto list = admin.Get(std::string("/admin/StudentList.asp?Search=") + search);
    EXPECT_NE(list->body.find("钱七"), std::string::npos) << search;
    EXPECT_NE(list->body.find("共1名考生"), std::string::npos) << search;
  }
  const std::string student_id =
      site.db()
          .backend()
          .Query("SELECT Student_Id FROM Student WHERE Student_LoginName = 'phy1'", {})
          .rows.at(0)
          .at(0)
          .ToText();
  // The order is required: the class can go once its student is gone, and the department once its
  // class is gone.
  EXPECT_EQ(admin.Post("/admin/StudentDel.asp?Id=" + student_id)->body, "考生删除成功！");
  EXPECT_EQ(admin.Post("/admin/ClassDel.asp?Id=" + class_id)->body, "班级删除成功！");
  EXPECT_EQ(admin.Post("/admin/DepartmentDel.asp?Id=" + department_id)->body, "院系删除成功！");

  // Gone rows answer 404; a post without the form token 403.
  const auto missing = admin.Post("/admin/ClassDel.asp?Id=" + class_id);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "班级不存在！");
  EXPECT_EQ(admin.Get("/admin/StudentForm.asp?Id=" + student_id)->status, 404);
  // The copied jar still carries the administrator's login, so the wrong token is the one thing
  // that can make this post fail. The row is looked for as well, since a status of 403 alone would
  // not show that nothing was stored.
  CookieJar jar = admin.jar;
  const auto forged = site.Post("/admin/DepartmentSave.asp",
                                {{"Department_Name", "伪造"}, {"CsrfToken", "wrong"}}, jar);
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Department WHERE Department_Name = '伪造'"), 0u);
}

}  // namespace
}  // namespace quorix::testing
