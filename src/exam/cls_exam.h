// Cls_Exam: examinee login, drawing an examinee's questions, the answer sheet, grading.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cls_fun.h"
#include "frame/slot.h"
#include "quorix/database.h"
#include "quorix/object.h"

namespace quorix {

class Cls_Exam final : public Component<Cls_Exam> {
 public:
  Cls_Exam();
  ~Cls_Exam() override;
  static std::span<const dispatch::Method<Cls_Exam>> Methods();
  std::string_view ClassName() const override { return "Cls_Exam"; }

  void OnStartPage(const Variant& passed_scripting_context);
  void OnEndPage();

  Variant UsersLogin();
  Variant GetQuestion();
  Variant WriteQuestion(const std::string& question0, const std::string& question1,
                        const std::string& question2, const std::string& question3,
                        const std::string& question4, const std::string& question5);
  Variant GetFraction(const std::string& question0, const std::string& question1,
                      const std::string& question2, const std::string& question3,
                      const std::string& question4, const std::string& question5,
                      std::int16_t time_out_do);

 private:
  // Login steps.
  std::string EncodedFormField(std::string_view name);
  bool Refused(const std::string& text, std::string_view short_error, std::string_view long_error);
  bool LoginFromStudentList(const std::string& login_name, const std::string& password);
  void LoginWithExamAccount(const std::string& login_name, const std::string& password);

  // One type's drawing, optionally from one category: "," and the drawn ids each
  // followed by ",", or "," alone with draw_overflow_ set when the bank has too few.
  std::string DrawQuestions(std::int16_t count, std::int16_t category, std::int16_t type);

  // Closes the main connection and drops it and its record set.
  void ReleaseMainConnection();

  FunObject fun_obj_;
  Slot<Connection> conn_;
  Slot<Connection> paper_conn_;
  Slot<Recordset> rs_;
  Slot<Recordset> users_rs_;
  int draw_overflow_ = 0;
};

}  // namespace quorix
