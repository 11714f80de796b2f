/*
 * Renders one question by staging a small exam around it: a scratch database in a temporary folder
 * receives one paper and one question, and a Cls_Exam object then writes the sheet on a separate
 * thread. The connection that fills the database goes out of scope before that thread starts, and
 * the thread is joined before the folder is removed.
 */
#include "pages/question_preview.h"

#include <exception>
#include <filesystem>
#include <thread>

#include "pages/credentials.h"
#include "quorix/date.h"
#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"

namespace quorix::site {
namespace {

// A folder removed with the object.
struct ScratchFolder {
  // The random suffix keeps previews that run at the same time in separate folders.
  ScratchFolder()
      : path(std::filesystem::temp_directory_path() / ("quorix-preview-" + RandomHex(8))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal through it instead of throwing,
    // which would end the program if it left a destructor.
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

std::string SheetMarkupOf(const Record& question) {
  const std::int64_t type = question.Whole("Question_Type");
  // The type indexes the six lists filled below, so a value outside 0 to 5 gets no markup.
  if (type < 0 || type > 5) return "";
  const ScratchFolder folder;
  const std::string file = (folder.path / "main.db").string();
  CreateDatabase(file, MainSchemaSql());
  {
    Connection db;
    db.Open("sqlite:" + file);
    const Variant today = FormatDate(Today());
    // For type 2 the counts become 0||0||1||0||0||0 and the totals become ", 0, 0, 1, 0, 0, 0",
    // one question in all.
    std::string counts;
    for (std::int64_t t = 0; t < 6; ++t)
      counts += (t ? "||" : "") + std::string(t == type ? "1" : "0");
    std::string totals;
    for (std::int64_t t = 0; t < 6; ++t) totals += t == type ? ", 1" : ", 0";
    // Today fills both the start and the end, so the exam's period is the current day.
    const Variant paper[] = {today, today, counts + "&||&"};
    db.Execute(
        "INSERT INTO Paper (Paper_Id, Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, "
        "Paper_Type, Paper_Num, Paper_AllNum, Paper_Content, Paper_Check, Paper_Practise, "
        "Paper_Vacancy, Paper_ChangeOption, Paper_Question0, Paper_Question1, Paper_Question2, "
        "Paper_Question3, Paper_Question4, Paper_Question5) VALUES (1, 'preview', ?, ?, 0, 0, "
        "'1||1||1||1||1||1', 1, ?, 0, 0, 0, 0" +
            totals + ")",
        paper);
    const Variant row[] = {Key(question.Whole("Question_Id")),
                           question.Text("Question_Title"),
                           question.Text("Question_Content"),
                           question.Text("Question_Answer"),
                           Key(type),
                           Key(question.Whole("Question_Category"))};
    db.Execute(
        "INSERT INTO Question (Question_Id, Question_Title, Question_Content, Question_Answer, "
        "Question_Type, Question_Category) VALUES (?, ?, ?, ?, ?, ?)",
        row);
  }
  std::string markup;
  // An exception that leaves a thread's function ends the program, so it is caught there and
  // thrown again here after the join.
  std::exception_ptr failure;
  std::thread request([&] {
    try {
      PageInput input;
      input.application["ConnStr"] = "sqlite:" + file;
      // Must match the Paper_Id of 1 inserted above.
      input.cookies["Users_Paper"] = "1";
      MemoryPage page(std::move(input));
      const ObjectRef exam = CreateObject("QuorixExam.Cls_Exam");
      Call(*exam, "OnStartPage", page.Context());
      std::string lists[6];
      // Only the list of the question's own type names it; the other five stay empty.
      lists[type] = std::to_string(question.Whole("Question_Id"));
      Call(*exam, "WriteQuestion", lists[0], lists[1], lists[2], lists[3], lists[4], lists[5]);
      Call(*exam, "OnEndPage");
      markup = page.Output().body;
      page.End();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  request.join();
  if (failure) std::rethrow_exception(failure);
  return markup;
}

}  // namespace quorix::site
