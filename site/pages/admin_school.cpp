// The school's departments, classes and students, which the student login reads:
// lists, the add and edit forms, deletes that refuse while something belongs to the
// row, the students' search and paging, and the CSV import with its preview.
#include <algorithm>
#include <string>

#include "pages/admin_forms.h"
#include "pages/library_text.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "pages/student_import.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

// Answers the administrator's requests about departments, classes and students. The handlers start
// by building an AdminPage and requiring the administrator type; the list and form handlers then
// read from SchoolStore and write an HTML fragment, while the save and delete handlers go through
// StartAdminPost, check the input, change the store and answer with a short message. Edits that
// alter what a logged-in student sees or may use end with CheckedLogins().ForgetAll(), after the
// change has succeeded. The CSV import works in two stages on the same path: Plan compares the
// file with the store, PlanTable shows the outcome, and StoreRows writes it only on request.
constexpr std::int64_t kStudentsPerPage = 30;

// The message for a name field that is empty or too long, or "".
std::string NameFault(std::string_view name, std::string_view what) {
  // Emptiness is tested first, so at most one message comes back; callers take "" to mean the name
  // may be stored.
  if (name.empty()) return "请输入" + std::string(what) + "！";
  // The length is compared in characters, as the message states it, and a name of exactly
  // kTextColumnCharacters passes.
  if (CharacterCount(name) > kTextColumnCharacters) {
    return std::string(what) + "不能超过" + std::to_string(kTextColumnCharacters) + "个字！";
  }
  return "";
}

// ---- Departments and classes ----

void ClassListPage(host::Page& page) {
  // The department list is read once and serves three purposes below: the department table, the
  // choices in each class row, and the decision whether a class can be added at all.
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  SchoolStore& school = admin.data.school;
  const std::vector<Record> departments = school.Departments();
  std::vector<NamedRow> rows;
  for (const Record& department : departments) {
    rows.push_back({department.Whole("Department_Id"), department.Text("Department_Name"),
                    department.Whole("Classes_Count")});
  }
  Html html(
      Raw("<section class=\"Fragment\" id=\"ClassList\" data-url=\"/admin/ClassList.asp\">"
          "\n<h2>院系与班级</h2>\n<p class=\"Message\" data-message role=\"status\"></p>\n"
          "<h3>院系</h3>\n"));
  html << NamedRowsTable(admin.login,
                         {"DepartmentTable", "院系", "Department_Name", "/admin/DepartmentSave.asp",
                          "/admin/DepartmentDel.asp?Id=", "班级数"},
                         rows)
       << Raw("<h3>班级</h3>\n<table class=\"List\" id=\"ClassTable\"><thead><tr>"
              "<th>编号</th><th>班级与院系</th><th>学生数</th><th>操作</th></tr></thead><tbody>\n");
  // Builds the choices for one department select, marking the one whose id equals current. The
  // form for a new class passes 0; when no department has that id nothing is marked, and the
  // browser shows the first choice.
  const auto department_options = [&](std::int64_t current) {
    Html options;
    for (const Record& department : departments) {
      // The option tag is left open so that Attribute can still add to it; the closing bracket
      // comes with the selected choice on the following line.
      const std::int64_t id = department.Whole("Department_Id");
      (options << Raw("<option")).Attribute("value", std::to_string(id))
          << Raw(id == current ? " selected>" : ">") << department.Text("Department_Name")
          << Raw("</option>");
    }
    return options;
  };
  const std::vector<Record> classes = school.Classes();
  for (const Record& row : classes) {
    const std::int64_t id = row.Whole("Classes_Id");
    const std::string name = row.Text("Classes_Name");
    // Each row holds a complete form with its own hidden Id. That Id is what makes ClassSavePage
    // edit this class rather than add another.
    html << Raw("<tr><td>") << id
         << Raw("</td><td><form class=\"Inline\" data-post data-reload "
                "action=\"/admin/ClassSave.asp\">")
         << TokenField(admin.login) << Raw("<input type=\"hidden\" name=\"Id\" value=\"") << id
         << Raw("\"><input name=\"Classes_Name\" maxlength=\"255\"");
    html.Attribute("value", name).Attribute("aria-label", "班级名称" + std::to_string(id))
        << Raw("> <select name=\"Classes_Department\"");
    // The id goes into the labels because the same two fields recur in each row, and a screen
    // reader could not tell them apart otherwise.
    html.Attribute("aria-label", "所属院系" + std::to_string(id))
        << Raw(">") << department_options(row.Whole("Classes_Department"))
        << Raw("</select> <button class=\"Button Light\" type=\"submit\">保存</button></form>"
               "</td><td>")
        << row.Whole("Student_Count") << Raw("</td><td class=\"Actions\">")
        << DeleteButton("/admin/ClassDel.asp?Id=" + std::to_string(id),
                        "确定删除班级“" + name + "”吗？")
        << Raw("</td></tr>\n");
  }
  if (classes.empty()) html << Raw("<tr><td colspan=\"4\" class=\"Empty\">没有班级</td></tr>");
  html << Raw("</tbody></table>\n");
  // ClassSavePage refuses a class without an existing department, so with no departments the add
  // form would be useless and a hint takes its place.
  if (departments.empty()) {
    html << Raw(
        "<p class=\"Hint\">请先添加院系，再添加班级；也可以直接导入考生名单，"
        "缺少的院系和班级会自动建立。</p>\n");
  } else {
    // This form sends no Id, which ClassSavePage takes as a request to add.
    html << Raw("<form class=\"Toolbar\" data-post data-reload action=\"/admin/ClassSave.asp\">")
         << TokenField(admin.login)
         << Raw("<input name=\"Classes_Name\" maxlength=\"255\" placeholder=\"新班级名称\" "
                "aria-label=\"新班级名称\"><select name=\"Classes_Department\" "
                "aria-label=\"新班级所属院系\">")
         << department_options(0)
         << Raw("</select><button class=\"Button\" type=\"submit\">添加班级</button></form>\n");
  }
  html << Raw("</section>\n");
  Write(page, html);
}

// Adds a department when the form carries no key, and renames the one with that key otherwise.
// Both paths share the name checks, which run before anything is stored.
void DepartmentSavePage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const std::string name = TypedField(page, "Department_Name");
  if (const std::string fault = NameFault(name, "院系名称"); !fault.empty())
    return page.Write(fault);
  SchoolStore& school = admin.data.school;
  const auto same = school.DepartmentNamed(name);
  const auto id = KeyOf(page.Form("Id"));
  // Both sides are optionals, so one test covers adding and renaming. If department 5 holds the
  // name, saving it again with id 5 passes, id 7 is refused, and an empty id (adding) is refused
  // as well, because an empty optional never equals a filled one.
  if (same && same != id) return page.Write("已有同名的院系！");
  if (!id) {
    school.AddDepartment(name);
    return page.Write("院系添加成功！");
  }
  // A false result means no department has this key, for instance because it was deleted while the
  // list was still open elsewhere.
  if (!school.RenameDepartment(*id, name)) return AnswerMissing(page, "院系不存在！");
  CheckedLogins().ForgetAll();  // the students' logins show the new name now
  page.Write("院系修改成功！");
}

// Deletes the department whose key is in the query string, where the list's delete button puts it,
// although the request itself is a post. The store decides whether the row may go, and the handler
// only turns its answer into a message.
void DepartmentDelPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const auto id = QueryKey(page);
  // Without a usable key the store is not called, and the request is answered like one for a
  // department that does not exist.
  switch (id ? admin.data.school.RemoveDepartment(*id) : Removal::kMissing) {
    case Removal::kMissing:
      return AnswerMissing(page, "院系不存在！");
    case Removal::kInUse:
      return page.Write("该院系下还有班级，请先删除或移走这些班级！");
    case Removal::kRemoved:
      return page.Write("院系删除成功！");
  }
}

// Adds or edits a class, depending on whether the form has a key. Since the department is saved
// with the name, choosing another one in a class row moves the class there.
void ClassSavePage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const std::string name = TypedField(page, "Classes_Name");
  if (const std::string fault = NameFault(name, "班级名称"); !fault.empty())
    return page.Write(fault);
  SchoolStore& school = admin.data.school;
  const auto department = KeyOf(page.Form("Classes_Department"));
  // The department must be known to exist before the next step, which looks for the name inside
  // it.
  if (!department || !school.Department(*department)) return page.Write("请选择院系！");
  // Names need to be unique only within one department: two departments may each have a 一班, but
  // moving one of these classes into the other's department is refused by the test below.
  const auto same = school.ClassNamed(*department, name);
  const auto id = KeyOf(page.Form("Id"));
  if (same && same != id) return page.Write("该院系已有同名的班级！");
  if (!id) {
    school.AddClass(name, *department);
    return page.Write("班级添加成功！");
  }
  if (!school.EditClass(*id, name, *department)) return AnswerMissing(page, "班级不存在！");
  CheckedLogins().ForgetAll();  // the students' logins show the new names now
  page.Write("班级修改成功！");
}

// Works like DepartmentDelPage, with students instead of classes as the rows that block the
// deletion.
void ClassDelPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const auto id = QueryKey(page);
  switch (id ? admin.data.school.RemoveClass(*id) : Removal::kMissing) {
    case Removal::kMissing:
      return AnswerMissing(page, "班级不存在！");
    case Removal::kInUse:
      return page.Write("该班级还有学生，请先删除或移走这些学生！");
    case Removal::kRemoved:
      return page.Write("班级删除成功！");
  }
}

// ---- Students ----

std::string StudentListUrl(std::string_view search, std::int64_t page_number) {
  // The search text is encoded because a character such as & in it would otherwise end the
  // parameter and change the query. The list's own reload address and both paging links are made
  // here, so the search survives paging.
  return "/admin/StudentList.asp?Search=" + PercentEncoded(search) +
         "&Page=" + std::to_string(page_number);
}

// Shows one page of the students that match the search. The count comes first, because the number
// of pages limits which page may be asked for.
void StudentListPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  StoredText stored(page);
  const std::string search(TrimSpaces(page.QueryString("Search")));
  SchoolStore& school = admin.data.school;
  const std::int64_t total = school.CountStudents(search);
  // Rounds the division up: 60 students give 89 / 30 = 2 pages and 61 give 90 / 30 = 3. With no
  // students the division gives 0, which is raised to 1 because std::clamp below needs an upper
  // bound no smaller than the lower one.
  const std::int64_t pages =
      std::max<std::int64_t>(1, (total + kStudentsPerPage - 1) / kStudentsPerPage);
  // A missing page number means page 1, and one past the end means the last page, so 9 becomes 3
  // when there are 3 pages. This also covers a list that has shrunk since its links were written.
  const std::int64_t now =
      std::clamp<std::int64_t>(KeyOf(page.QueryString("Page")).value_or(1), 1, pages);
  Html html(Raw("<section class=\"Fragment\" id=\"StudentList\""));
  // The address holds the corrected page number, not the one requested, so loading it again gives
  // the page shown here.
  html.Attribute("data-url", StudentListUrl(search, now)) << Raw(
      ">\n<h2>考生名单</h2>\n<form class=\"Toolbar\" data-load "
      "action=\"/admin/StudentList.asp\"><input name=\"Search\" placeholder=\"姓名或用户名\" "
      "aria-label=\"搜索姓名或用户名\"");
  html.Attribute("value", search)
      << Raw("><button class=\"Button\" type=\"submit\">搜索</button> ")
      << LoadLink("/admin/StudentForm.asp", "添加考生") << Raw(" ")
      << LoadLink("/admin/StudentImport.asp", "导入名单")
      << Raw("</form>\n<p class=\"Message\" data-message role=\"status\"></p>\n"
             "<table class=\"List\"><thead><tr><th>编号</th><th>用户名</th><th>姓名</th>"
             "<th>院系班级</th><th>操作</th></tr></thead><tbody>\n");
  // The offset counts the students on earlier pages: page 3 starts after (3 - 1) * 30 = 60 of
  // them.
  for (const Record& student :
       school.Students(search, (now - 1) * kStudentsPerPage, kStudentsPerPage)) {
    const std::int64_t id = student.Whole("Student_Id");
    const std::string name = student.Text("Student_Name");
    html << Raw("<tr><td>") << id << Raw("</td><td>") << stored(student.Text("Student_LoginName"))
         << Raw("</td><td>") << name << Raw("</td><td>")
         << student.Text("Department_Name") + " " + student.Text("Classes_Name")
         << Raw("</td><td class=\"Actions\">")
         << LoadLink("/admin/StudentForm.asp?Id=" + std::to_string(id), "编辑") << Raw(" ")
         << DeleteButton("/admin/StudentDel.asp?Id=" + std::to_string(id),
                         "确定删除考生“" + name + "”吗？")
         << Raw("</td></tr>\n");
  }
  if (total == 0) html << Raw("<tr><td colspan=\"5\" class=\"Empty\">没有考生</td></tr>\n");
  html << Raw("</tbody></table>\n<div class=\"PageCode\">") << "共" << total << "名考生，第" << now
       << "/" << pages << "页 ";
  // The links appear only where a neighbouring page exists; with a single page neither is written.
  if (now > 1) html << LoadLink(StudentListUrl(search, now - 1), "上一页") << Raw(" ");
  if (now < pages) html << LoadLink(StudentListUrl(search, now + 1), "下一页");
  html << Raw("</div>\n</section>\n");
  Write(page, html);
}

// Serves one form for adding and editing. An empty student means adding, and that choice sets the
// heading, the hidden Id, the field values and whether a password is required.
void StudentFormPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  StoredText stored(page);
  const auto id = KeyOf(page.QueryString("Id"));
  std::optional<Record> student;
  if (id) {
    // The lookup comes before any markup is built, so an unknown key is answered with the missing
    // message alone instead of an empty form that would look like adding.
    student = admin.data.school.Student(*id);
    if (!student) return AnswerMissing(page, "考生不存在！");
  }
  const std::vector<Record> classes = admin.data.school.Classes();
  Html html(Raw("<section class=\"Fragment\">\n<h2>"));
  html << (student ? "修改考生" : "添加考生")
       << Raw("</h2>\n<form class=\"Panel\" data-post action=\"/admin/StudentSave.asp\">")
       << TokenField(admin.login);
  // Sent only when editing; StudentSavePage adds a student when it is absent. Dereferencing id is
  // sound here because student is filled only when id is.
  if (student) html << Raw("<input type=\"hidden\" name=\"Id\" value=\"") << *id << Raw("\">");
  html << Raw("\n<label>用户名<input name=\"Student_LoginName\" maxlength=\"50\" required");
  // The stored password is not written into the page. When editing, the field stays blank and its
  // placeholder says that leaving it so keeps the password; when adding, it is required.
  html.Attribute("value", student ? stored(student->Text("Student_LoginName")) : "")
      << Raw("></label>\n<label>密码<input name=\"Student_LoginPass\" maxlength=\"50\"")
      << Raw(student ? " placeholder=\"不修改请留空\"" : " required")
      << Raw("></label>\n<label>姓名<input name=\"Student_Name\" maxlength=\"255\" required");
  html.Attribute("value", student ? student->Text("Student_Name") : "")
      << Raw("></label>\n<label>班级<select name=\"Student_Classes\">");
  for (const Record& row : classes) {
    // The student's present class is preselected. For a new student nothing is marked, so the
    // browser offers the first class.
    const std::int64_t class_id = row.Whole("Classes_Id");
    (html << Raw("<option")).Attribute("value", std::to_string(class_id))
        << Raw(student && student->Whole("Student_Classes") == class_id ? " selected>" : ">")
        << row.Text("Department_Name") + " " + row.Text("Classes_Name") << Raw("</option>");
  }
  html << Raw("</select></label>\n");
  if (classes.empty()) {
    html << Raw("<p class=\"Hint\">还没有班级，请先在“院系与班级”中添加。</p>\n");
  }
  html
      << Raw("<p><button class=\"Button\" type=\"submit\">保存</button> ")
      << LoadLink("/admin/StudentList.asp", "返回名单")
      << Raw("</p>\n<p class=\"Message\" data-message role=\"status\"></p>\n</form>\n</section>\n");
  Write(page, html);
}

// Checks the whole form before opening the transaction, then adds or edits depending on the key.
// The first failed check answers with its message and leaves the store untouched.
void StudentSavePage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const auto id = KeyOf(page.Form("Id"));
  // The login name and password are converted by LoginText first, so the checks below measure the
  // text that goes to the store rather than the text typed. A missing class becomes 0, which is
  // left to the class lookup to refuse.
  StudentRow row{LoginText(page.Form("Student_LoginName")),
                 LoginText(page.Form("Student_LoginPass")), TypedField(page, "Student_Name"),
                 KeyOf(page.Form("Student_Classes")).value_or(0)};
  if (row.login_name.empty()) return page.Write("请输入用户名！");
  if (LibraryWidth(row.login_name) > kLoginWidth) return page.Write("用户名不能大于50个字符！");
  // A blank password is accepted only together with a key, matching the form, which lets an
  // existing student's password stay blank.
  if (row.login_pass.empty() && !id) return page.Write("请输入密码！");
  if (LibraryWidth(row.login_pass) > kLoginWidth) return page.Write("密码不能大于50个字符！");
  if (const std::string fault = NameFault(row.name, "姓名"); !fault.empty())
    return page.Write(fault);
  SchoolStore& school = admin.data.school;
  if (!school.Class(row.classes_id)) return page.Write("请选择班级！");
  // Opened before the login name is looked up, so the uniqueness check and the write that relies
  // on it belong to one transaction. The refusals below return without reaching Commit.
  Transaction transaction(admin.data.db());
  const auto same = school.StudentNamed(row.login_name);
  // A student may keep the login name already held: if student 12 has it, saving student 12
  // passes, while student 15 or a new student is refused.
  if (same && (!id || same->Whole("Student_Id") != *id)) return page.Write("该用户名已被使用！");
  if (!id) {
    school.AddStudent(row);
    transaction.Commit();
    return page.Write("考生添加成功！");
  }
  if (!school.EditStudent(*id, row)) return AnswerMissing(page, "考生不存在！");
  transaction.Commit();
  // Placed after Commit so that a login checked again from this point meets the new row, not the
  // old one.
  CheckedLogins().ForgetAll();  // a new password or class ends the old logins now
  page.Write("考生修改成功！");
}

void StudentDelPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const auto id = QueryKey(page);
  // The key is tested first, so RemoveStudent is never called without one; a missing key and an
  // unknown student get the same answer.
  if (!id || !admin.data.school.RemoveStudent(*id)) return AnswerMissing(page, "考生不存在！");
  CheckedLogins().ForgetAll();
  page.Write("考生删除成功！");
}

// ---- The CSV import ----

constexpr std::string_view kImportForm = R"(<section class="Fragment" id="StudentImport">
<h2>导入考生名单</h2>
<form class="Panel" data-post data-html action="/admin/StudentImport.asp" enctype="multipart/form-data">
@TOKEN@
<p><label>名单文件（CSV，UTF-8）<input type="file" name="File" accept=".csv,text/csv" required></label></p>
<p class="Hint">第一行为标题 <code>LoginName,Password,Name,Class,Department</code>，其后每行一名考生：用户名、密码、姓名、班级、院系，例如 <code>s2024001,Pass-2024,张三,一班,计算机系</code>。缺少的院系和班级会自动建立；已有的用户名会更新密码、姓名和班级。可以用表格软件另存为“CSV UTF-8”。</p>
<p><button class="Button" type="submit" name="Step" value="Preview">预览</button>
<button class="Button" type="submit" name="Step" value="Store">确认导入</button></p>
<p class="Message" data-message role="status"></p>
<div data-result></div>
</form>
</section>
)";

// Renders a plan as a summary line and a table with one line for each planned row, in the plan's
// order. It only reads the plan, so it serves the preview and the stored import alike.
Html PlanTable(const StudentImportPlan& plan) {
  std::size_t counts[4] = {0, 0, 0, 0};
  // The state's numeric value is the index, so the enumerators must stay in the order new,
  // changed, unchanged, faulty, from 0 to 3; a fifth state would write past the array. Two new
  // rows, one changed and one faulty give 2, 1, 0, 1.
  for (const StudentImportRow& row : plan.rows) ++counts[static_cast<int>(row.state)];
  Html html(Raw("<p id=\"ImportSummary\">"));
  html << "共" << static_cast<std::int64_t>(plan.rows.size()) << "行：新增"
       << static_cast<std::int64_t>(counts[0]) << "，修改" << static_cast<std::int64_t>(counts[1])
       << "，不变" << static_cast<std::int64_t>(counts[2]) << "，有误"
       << static_cast<std::int64_t>(counts[3]) << "。"
       << Raw("</p>\n<table class=\"List\" id=\"ImportRows\"><thead><tr><th>行</th><th>结果</th>"
              "<th>用户名</th><th>姓名</th><th>班级</th><th>院系</th><th>说明</th></tr></thead>"
              "<tbody>\n");
  for (const StudentImportRow& row : plan.rows) {
    html << Raw(row.state == ImportState::kFaulty ? "<tr class=\"Faulty\"><td>" : "<tr><td>")
         << static_cast<std::int64_t>(row.line) << Raw("</td><td>") << StateName(row.state)
         << Raw("</td><td>") << row.login_name << Raw("</td><td>") << row.name << Raw("</td><td>")
         << row.classes << Raw("</td><td>") << row.department << Raw("</td><td>") << row.reason
         << Raw("</td></tr>\n");
  }
  html << Raw("</tbody></table>\n");
  return html;
}

// Gives PlanStudentImport a way to look up students without knowing the store: the callback takes
// a login name in its stored form and returns the present password, name, class and department, or
// nothing for an unknown student. Nothing is written here.
StudentImportPlan Plan(SchoolStore& school, std::string_view csv) {
  return PlanStudentImport(csv, [&school](const std::string& stored_name) {
    std::optional<StoredStudent> found;
    if (const auto row = school.StudentNamed(stored_name)) {
      found = StoredStudent{row->Text("Student_LoginPass"), row->Text("Student_Name"),
                            row->Text("Classes_Name"), row->Text("Department_Name")};
    }
    return found;
  });
}

// Stores every row that is new or changed, making the departments and classes named.
void StoreRows(SchoolStore& school, const StudentImportPlan& plan) {
  // Names are looked up afresh for each row, so what one row creates the next one finds. If two
  // rows name a new 计算机系, the first adds it and the second reuses its key. The caller must hold
  // the transaction that makes the whole import succeed or fail together.
  for (const StudentImportRow& row : plan.rows) {
    if (row.state != ImportState::kNew && row.state != ImportState::kChanged) continue;
    const auto named_department = school.DepartmentNamed(row.department);
    const std::int64_t department =
        named_department ? *named_department : school.AddDepartment(row.department);
    // The class is searched for inside the row's department, so a class of the same name elsewhere
    // is not used by mistake.
    const auto named_class = school.ClassNamed(department, row.classes);
    const std::int64_t classes =
        named_class ? *named_class : school.AddClass(row.classes, department);
    const StudentRow student{row.stored_name, row.stored_pass, row.name, classes};
    // Whether to edit or add is decided by what the store holds at this moment, not by the row's
    // planned state.
    if (const auto stored = school.StudentNamed(row.stored_name)) {
      school.EditStudent(stored->Whole("Student_Id"), student);
    } else {
      school.AddStudent(student);
    }
  }
}

// Serves the upload form on a GET and handles both of its buttons on a post. The server keeps
// nothing between preview and storing, so the file has to come with each request and is planned
// anew.
void StudentImportPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!page.IsPost()) {
    std::string form(kImportForm);
    // The 7 is the length of the marker @TOKEN@ and must change with it. The marker must also stay
    // in kImportForm, since replace throws when find returns npos.
    form.replace(form.find("@TOKEN@"), 7, TokenField(admin.login).str());
    return page.Write(form);
  }
  const host::UploadedFile* file = page.File("File");
  if (!file) return page.Write("<p class=\"Message\">请选择名单文件！</p>");
  SchoolStore& school = admin.data.school;
  // Only the exact value Store saves; any other step, or none, leads to a preview.
  const bool store = page.Form("Step") == "Store";
  // Planned again inside the transaction that stores, so the rows compared are the
  // rows changed.
  Transaction transaction(admin.data.db());
  const StudentImportPlan plan = Plan(school, file->content);
  // The class attribute is left open here, and each branch below has to close it, with or without
  // the extra Done class.
  Html html(Raw("<p class=\"Message"));
  // A fault of the file as a whole ends the request before the table, with nothing stored.
  if (!plan.file_error.empty()) {
    html << Raw("\">") << plan.file_error << Raw("</p>\n");
    return Write(page, html);
  }
  // Both conditions are needed: the administrator asked to store, and the plan as a whole allows
  // it. A file with faults is therefore not stored in part.
  if (store && plan.Storable()) {
    StoreRows(school, plan);
    transaction.Commit();
    CheckedLogins().ForgetAll();  // the import may change passwords
    // Counts the same states that StoreRows writes, so the number reported matches the rows saved;
    // unchanged rows are left out.
    std::int64_t stored = 0;
    for (const StudentImportRow& row : plan.rows) {
      stored += row.state == ImportState::kNew || row.state == ImportState::kChanged;
    }
    html << Raw(" Done\">") << "导入成功！保存了" << stored << "名考生。";
  } else if (plan.faulty > 0) {
    // Previewing and storing both arrive here when rows are faulty, so the same advice answers
    // either button.
    html << Raw("\">") << "有" << static_cast<std::int64_t>(plan.faulty)
         << "行有误，请改正后重新选择文件；在此之前不会保存任何考生。";
  } else {
    html << Raw(" Done\">") << "预览如下，确认无误后请点“确认导入”。";
  }
  // The plan was made before storing, so after an import the table still shows rows as new or
  // changed, which tells what was done.
  html << Raw("</p>\n") << PlanTable(plan);
  Write(page, html);
}

}  // namespace

// The paths must match the addresses written into the forms, links and buttons above.
// StudentImport needs a single entry because its handler separates GET from post itself.
void RegisterAdminSchoolPages(host::PageRegistry& pages) {
  pages.Add("/admin/ClassList.asp", &ClassListPage);
  pages.Add("/admin/DepartmentSave.asp", &DepartmentSavePage);
  pages.Add("/admin/DepartmentDel.asp", &DepartmentDelPage);
  pages.Add("/admin/ClassSave.asp", &ClassSavePage);
  pages.Add("/admin/ClassDel.asp", &ClassDelPage);
  pages.Add("/admin/StudentList.asp", &StudentListPage);
  pages.Add("/admin/StudentForm.asp", &StudentFormPage);
  pages.Add("/admin/StudentSave.asp", &StudentSavePage);
  pages.Add("/admin/StudentDel.asp", &StudentDelPage);
  pages.Add("/admin/StudentImport.asp", &StudentImportPage);
}

}  // namespace quorix::site
