// Cls_Fun: input checks that answer with a message or an alert, HTML text helpers,
// the page navigation bar and the MD5 digest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quorix/error.h"
#include "quorix/object.h"

namespace quorix {

// The text that ShowNum and ShowString answer after they have answered a bad input.
inline constexpr std::string_view kFailureMarker = "quorix";

class Cls_Fun final : public Component<Cls_Fun> {
 public:
  static std::span<const dispatch::Method<Cls_Fun>> Methods();
  std::string_view ClassName() const override { return "Cls_Fun"; }

  void OnStartPage(const Variant& passed_scripting_context);
  void OnEndPage();

  void AlertInfo(const std::string& info_str, const std::string& go_url);
  std::string HTMLEncode(const std::string& f_string);
  std::string HTMLDncode(const std::string& f_string);
  Variant AlertNum(const std::string& check_str, const std::string& err_str);
  Variant AlertString(const std::string& check_str, double short_len, double long_len,
                      const Variant& check_type, const std::string& short_err,
                      const std::string& long_err);
  Variant ShowNum(const Variant& check_str, const Variant& err_str);
  Variant ShowString(const std::string& check_str, double short_len, double long_len,
                     std::int16_t check_type, const std::string& short_err,
                     const std::string& long_err);
  Variant BeSelect(const std::string& select1, const std::string& select2);
  Variant BeCheck(const std::string& check1, const std::string& check2);
  Variant ShowPageCode(const std::string& page_url, std::int16_t nows, std::int16_t all_count,
                       std::int16_t sizes, std::int16_t all_page);
  std::string GetNowUrl();
  Variant SelectCategory(std::int16_t question_type);
  std::string MD5(const std::string& s_message, std::int16_t stype);

  // The width that all length limits count: 1 for a single-byte character of the
  // server's code page, 2 for a double-byte one (private to the class's callers).
  static int DisplayWidth(std::string_view text);
};

// Whether a check of FunObj answered kFailureMarker (it has written its message and
// ended the response).
inline bool IsFailure(const Variant& check_result) {
  const std::string* text = check_result.AsText();
  return text && *text == kFailureMarker;
}

// The two ways a method answers with a plain message: an outcome, after which the page
// goes on, and a refusal, which ends the response.
void Tell(std::string_view message);
void Refuse(std::string_view message);

// The administrator's id from the login cookie AdminId002; without a whole number
// there, refuses with "管理员身份无效，请重新登录！" and answers none.
std::optional<std::int64_t> CheckAdministrator();

// The private Cls_Fun of an owner class (`FunObj`): made at OnStartPage, released at
// OnEndPage. Reaching it outside that span raises an error instead of crashing. The
// typed calls below are the ones every owner makes, each by the method's name as a
// page would call it.
class FunObject {
 public:
  void Create() { fun_ = std::make_shared<Cls_Fun>(); }
  void Release() { fun_.reset(); }
  Cls_Fun& operator*() const {
    if (!fun_) throw Error("FunObj is not set: OnStartPage has not run, or OnEndPage has");
    return *fun_;
  }

  // ShowString: whether the text's width passed; a failure has answered the user.
  bool CheckText(std::string_view text, double short_len, double long_len, std::int16_t check_type,
                 std::string_view short_err, std::string_view long_err) const;
  // ShowNum: whether the text is a number; a failure has answered the user.
  bool CheckNumber(std::string_view text, std::string_view err) const;
  std::string HtmlEncode(std::string_view text) const;
  void Alert(std::string_view info, std::string_view go_url) const;
  // The 32-character MD5 form.
  std::string Md5(std::string_view text) const;

 private:
  std::shared_ptr<Cls_Fun> fun_;
};

}  // namespace quorix
