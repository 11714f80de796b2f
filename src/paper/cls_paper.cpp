#include "paper/cls_paper.h"

#include "common/cls_fun.h"
#include "quorix/page_context.h"

namespace quorix {

Cls_Paper::Cls_Paper() = default;
Cls_Paper::~Cls_Paper() = default;

std::span<const dispatch::Method<Cls_Paper>> Cls_Paper::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Paper> kMethods[] = {
      Bind<&Cls_Paper::OnStartPage>("OnStartPage"),
      Bind<&Cls_Paper::OnEndPage>("OnEndPage"),
      Bind<&Cls_Paper::PaperAdd>("PaperAdd"),
      Bind<&Cls_Paper::PaperEdit>("PaperEdit"),
      Bind<&Cls_Paper::GetCategoryCount>("GetCategoryCount"),
  };
  return kMethods;
}

void Cls_Paper::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
  fun_obj_ = std::make_shared<Cls_Fun>();
  conn_->Open(CurrentApplication().Value("ConnStr"));
}

void Cls_Paper::OnEndPage() {
  fun_obj_.reset();
  conn_.Release();
  page::Clear();
}

Variant Cls_Paper::PaperAdd() { ThrowNotImplemented(ClassName(), "PaperAdd"); }
Variant Cls_Paper::PaperEdit(std::int16_t) { ThrowNotImplemented(ClassName(), "PaperEdit"); }
Variant Cls_Paper::GetCategoryCount(const Variant&, const Variant&) {
  ThrowNotImplemented(ClassName(), "GetCategoryCount");
}

}  // namespace quorix
