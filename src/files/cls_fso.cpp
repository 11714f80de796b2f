#include "files/cls_fso.h"

#include "quorix/page_context.h"

namespace quorix {

std::span<const dispatch::Method<Cls_Fso>> Cls_Fso::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Fso> kMethods[] = {
      Bind<&Cls_Fso::OnStartPage>("OnStartPage"),
      Bind<&Cls_Fso::OnEndPage>("OnEndPage"),
      Bind<&Cls_Fso::FsoLineWrite>("FsoLineWrite"),
      Bind<&Cls_Fso::FsoFileRead>("FsoFileRead"),
      Bind<&Cls_Fso::CreateFile>("CreateFile"),
      Bind<&Cls_Fso::DelFile>("DelFile"),
      Bind<&Cls_Fso::IsFile>("IsFile"),
      Bind<&Cls_Fso::CopyFiles>("CopyFiles"),
  };
  return kMethods;
}

void Cls_Fso::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
}

void Cls_Fso::OnEndPage() { page::Clear(); }

Variant Cls_Fso::FsoLineWrite(const std::string&, std::int16_t, const std::string&) {
  ThrowNotImplemented(ClassName(), "FsoLineWrite");
}
Variant Cls_Fso::FsoFileRead(const std::string&) { ThrowNotImplemented(ClassName(), "FsoFileRead"); }
Variant Cls_Fso::CreateFile(const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "CreateFile");
}
Variant Cls_Fso::DelFile(const std::string&) { ThrowNotImplemented(ClassName(), "DelFile"); }
Variant Cls_Fso::IsFile(const std::string&) { ThrowNotImplemented(ClassName(), "IsFile"); }
Variant Cls_Fso::CopyFiles(const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "CopyFiles");
}

}  // namespace quorix
