// Cls_Question: question add and edit, delete and bulk delete, import.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cls_fun.h"
#include "frame/slot.h"
#include "quorix/database.h"
#include "quorix/object.h"
#include "quorix/question_record.h"

namespace quorix {

// Serves the question pages by method name. OnStartPage must run first: it binds the page, creates
// the helper and opens the connection that the actions use, and OnEndPage releases them again.
class Cls_Question final : public Component<Cls_Question> {
 public:
  Cls_Question();
  ~Cls_Question() override;
  static std::span<const dispatch::Method<Cls_Question>> Methods();
  std::string_view ClassName() const override { return "Cls_Question"; }

  void OnStartPage(const Variant& passed_scripting_context);
  void OnEndPage();

  // Each action returns an empty Variant on every path; its outcome reaches the page through Tell,
  // Refuse or a failed check.
  Variant QuestionAdd();
  Variant QuestionEdit();
  Variant QuestionDel();
  Variant QuestionListDel();
  Variant ImporDo();

 private:
  struct QuestionForm {
    std::string title;  // as posted, not trimmed
    std::string content;
    std::string category;
    std::string type;
  };

  static QuestionForm ReadQuestionForm();

  bool CheckQuestionForm(const QuestionForm& form);
  // Nothing means that the form was refused and the page already answered, so the caller just
  // returns.
  std::optional<question::MarkedQuestion> MarkQuestion(const QuestionForm& form,
                                                       question::Operation operation);

  void StoreImported(const std::vector<question::MarkedQuestion>& questions,
                     const Variant& category, const std::string& posted_type, std::int64_t admin);
  void DeleteQuestions(const std::vector<std::int64_t>& ids);

  FunObject fun_obj_;
  Slot<Connection> conn_;
  // Shared by the actions, which open it for one query at a time.
  Slot<Recordset> rs_;
};

}  // namespace quorix
