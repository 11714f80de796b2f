#include "common/cls_fun.h"

#include "quorix/page_context.h"

namespace quorix {

std::span<const dispatch::Method<Cls_Fun>> Cls_Fun::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Fun> kMethods[] = {
      Bind<&Cls_Fun::OnStartPage>("OnStartPage"),
      Bind<&Cls_Fun::OnEndPage>("OnEndPage"),
      Bind<&Cls_Fun::AlertInfo>("AlertInfo"),
      Bind<&Cls_Fun::HTMLEncode>("HTMLEncode"),
      Bind<&Cls_Fun::HTMLDncode>("HTMLDncode"),
      Bind<&Cls_Fun::AlertNum>("AlertNum"),
      Bind<&Cls_Fun::AlertString>("AlertString"),
      Bind<&Cls_Fun::ShowNum>("ShowNum"),
      Bind<&Cls_Fun::ShowString>("ShowString"),
      Bind<&Cls_Fun::BeSelect>("BeSelect"),
      Bind<&Cls_Fun::BeCheck>("BeCheck"),
      Bind<&Cls_Fun::ShowPageCode>("ShowPageCode"),
      Bind<&Cls_Fun::GetNowUrl>("GetNowUrl"),
      Bind<&Cls_Fun::SelectCategory>("SelectCategory"),
      Bind<&Cls_Fun::MD5>("MD5"),
  };
  return kMethods;
}

void Cls_Fun::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
}

void Cls_Fun::OnEndPage() { page::Clear(); }

void Cls_Fun::AlertInfo(const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "AlertInfo");
}
std::string Cls_Fun::HTMLEncode(const std::string&) {
  ThrowNotImplemented(ClassName(), "HTMLEncode");
}
std::string Cls_Fun::HTMLDncode(const std::string&) {
  ThrowNotImplemented(ClassName(), "HTMLDncode");
}
Variant Cls_Fun::AlertNum(const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "AlertNum");
}
Variant Cls_Fun::AlertString(const std::string&, double, double, const Variant&,
                             const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "AlertString");
}
Variant Cls_Fun::ShowNum(const Variant&, const Variant&) {
  ThrowNotImplemented(ClassName(), "ShowNum");
}
Variant Cls_Fun::ShowString(const std::string&, double, double, std::int16_t,
                            const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "ShowString");
}
Variant Cls_Fun::BeSelect(const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "BeSelect");
}
Variant Cls_Fun::BeCheck(const std::string&, const std::string&) {
  ThrowNotImplemented(ClassName(), "BeCheck");
}
Variant Cls_Fun::ShowPageCode(const std::string&, std::int16_t, std::int16_t, std::int16_t,
                              std::int16_t) {
  ThrowNotImplemented(ClassName(), "ShowPageCode");
}
std::string Cls_Fun::GetNowUrl() { ThrowNotImplemented(ClassName(), "GetNowUrl"); }
Variant Cls_Fun::SelectCategory(std::int16_t) {
  ThrowNotImplemented(ClassName(), "SelectCategory");
}
std::string Cls_Fun::MD5(const std::string&, std::int16_t) {
  ThrowNotImplemented(ClassName(), "MD5");
}
int Cls_Fun::DisplayWidth(std::string_view) { ThrowNotImplemented("Cls_Fun", "DisplayWidth"); }

}  // namespace quorix
