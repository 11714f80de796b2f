#include "exam/cls_exam.h"

#include "common/cls_fun.h"
#include "quorix/page_context.h"

namespace quorix {

Cls_Exam::Cls_Exam() = default;
Cls_Exam::~Cls_Exam() = default;

std::span<const dispatch::Method<Cls_Exam>> Cls_Exam::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Exam> kMethods[] = {
      Bind<&Cls_Exam::OnStartPage>("OnStartPage"),
      Bind<&Cls_Exam::OnEndPage>("OnEndPage"),
      Bind<&Cls_Exam::UsersLogin>("UsersLogin"),
      Bind<&Cls_Exam::GetQuestion>("GetQuestion"),
      Bind<&Cls_Exam::WriteQuestion>("WriteQuestion"),
      Bind<&Cls_Exam::GetFraction>("GetFraction"),
  };
  return kMethods;
}

void Cls_Exam::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
  fun_obj_ = std::make_shared<Cls_Fun>();
}

void Cls_Exam::OnEndPage() {
  fun_obj_.reset();
  conn_.Release();
  paper_conn_.Release();
  page::Clear();
}

Variant Cls_Exam::UsersLogin() { ThrowNotImplemented(ClassName(), "UsersLogin"); }
Variant Cls_Exam::GetQuestion() { ThrowNotImplemented(ClassName(), "GetQuestion"); }
Variant Cls_Exam::WriteQuestion(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "WriteQuestion");
}
Variant Cls_Exam::GetFraction(const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              std::int16_t) {
  ThrowNotImplemented(ClassName(), "GetFraction");
}

}  // namespace quorix
