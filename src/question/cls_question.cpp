#include "question/cls_question.h"

#include "common/cls_fun.h"
#include "quorix/page_context.h"

namespace quorix {

Cls_Question::Cls_Question() = default;
Cls_Question::~Cls_Question() = default;

std::span<const dispatch::Method<Cls_Question>> Cls_Question::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Question> kMethods[] = {
      Bind<&Cls_Question::OnStartPage>("OnStartPage"),
      Bind<&Cls_Question::OnEndPage>("OnEndPage"),
      Bind<&Cls_Question::QuestionAdd>("QuestionAdd"),
      Bind<&Cls_Question::QuestionEdit>("QuestionEdit"),
      Bind<&Cls_Question::QuestionDel>("QuestionDel"),
      Bind<&Cls_Question::QuestionListDel>("QuestionListDel"),
      Bind<&Cls_Question::ImporDo>("ImporDo"),
  };
  return kMethods;
}

void Cls_Question::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
  fun_obj_ = std::make_shared<Cls_Fun>();
  conn_->Open(CurrentApplication().Value("ConnStr"));
}

void Cls_Question::OnEndPage() {
  fun_obj_.reset();
  conn_.Release();
  page::Clear();
}

Variant Cls_Question::QuestionAdd() { ThrowNotImplemented(ClassName(), "QuestionAdd"); }
Variant Cls_Question::QuestionEdit() { ThrowNotImplemented(ClassName(), "QuestionEdit"); }
Variant Cls_Question::QuestionDel() { ThrowNotImplemented(ClassName(), "QuestionDel"); }
Variant Cls_Question::QuestionListDel() { ThrowNotImplemented(ClassName(), "QuestionListDel"); }
Variant Cls_Question::ImporDo() { ThrowNotImplemented(ClassName(), "ImporDo"); }

}  // namespace quorix
