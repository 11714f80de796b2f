#include "common/cls_fun.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "common/ansi_code_page.h"
#include "common/md5.h"
#include "quorix/error.h"
#include "quorix/library_text.h"
#include "quorix/page_context.h"
#include "quorix/question_types.h"
#include "quorix/text.h"
#include "quorix/utf8.h"

namespace quorix {
namespace {

// --- Text passes -------------------------------------------------------------------

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// The HTML encoding in one scan. The eight replacement passes reduce to this: the
// first five replace one character each with text that no later pass looks for, the
// carriage return is dropped before line feeds are paired, and the line feeds left
// after it are paired from the left ("<p></p>" a pair, "<br />" the one left over).
std::string_view EncodedCharacter(char c) {
  switch (c) {
    case '>':
      return "&gt;";
    case '<':
      return "&lt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    case '\t':
      return "&nbsp;";
    case '\r':
      return "";
    default:
      return {};  // stays as it is
  }
}

constexpr std::string_view kParagraph = "<p></p>";
constexpr std::string_view kLineBreak = "<br />";

// Walks the text as the encoding sees it: `plain` for a run of characters kept as
// they are, `piece` for a replacement text.
template <typename Plain, typename Piece>
void WalkEncoding(std::string_view text, Plain plain, Piece piece) {
  bool line_feed_pending = false;  // a line feed that may still pair with the next one
  std::size_t run = 0;             // start of the characters kept as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool replaced = c == '\n' || !EncodedCharacter(c).empty() || c == '\r';
    if (!replaced) continue;
    if (run < i) {
      if (line_feed_pending) piece(kLineBreak);
      line_feed_pending = false;
      plain(text.substr(run, i - run));
    }
    run = i + 1;
    if (c == '\r') continue;  // removed before the line feeds pair up
    if (c == '\n') {
      if (line_feed_pending) piece(kParagraph);
      line_feed_pending = !line_feed_pending;
      continue;
    }
    if (line_feed_pending) piece(kLineBreak);
    line_feed_pending = false;
    piece(EncodedCharacter(c));
  }
  if (run < text.size()) {
    if (line_feed_pending) piece(kLineBreak);
    line_feed_pending = false;
    plain(text.substr(run));
  }
  if (line_feed_pending) piece(kLineBreak);
}

std::string EncodeHtml(std::string_view text) {
  std::size_t size = 0;
  const auto count = [&size](std::string_view part) { size += part.size(); };
  WalkEncoding(text, count, count);
  std::string out;
  out.reserve(size);
  const auto write = [&out](std::string_view part) { out.append(part); };
  WalkEncoding(text, write, write);
  return out;
}

// The decoding in one scan into one buffer of the text's size (every replacement is
// shorter than what it replaces). The five entities cannot overlap or make new ones,
// so each is decoded where it starts. The two tags are matched on the decoded text,
// where "&lt;br /&gt;" is a tag too: a tag ends at a '>', so the output's end is
// tested at every '>' written.
constexpr Replacement kDecodedEntities[] = {
    {"&gt;", ">"}, {"&lt;", "<"}, {"&nbsp;", "\t"}, {"&quot;", "\""}, {"&#39;", "'"},
};
constexpr Replacement kDecodedTags[] = {{kParagraph, "\n\n"}, {kLineBreak, "\n"}};

void WriteDecoded(char c, std::string& out) {
  out += c;
  if (c != '>') return;
  for (const Replacement& tag : kDecodedTags) {
    if (std::string_view(out).ends_with(tag.from)) {
      out.resize(out.size() - tag.from.size());
      out.append(tag.to);
      return;
    }
  }
}

std::string DecodeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Characters that neither start an entity nor can end a tag go over in one piece.
    const std::size_t special = text.find_first_of("&>", i);
    const std::size_t stop = special == std::string_view::npos ? text.size() : special;
    out.append(text, i, stop - i);
    i = stop;
    if (i == text.size()) break;
    if (text[i] == '>') {
      WriteDecoded('>', out);
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    const auto entity =
        std::find_if(std::begin(kDecodedEntities), std::end(kDecodedEntities),
                     [&](const Replacement& r) { return rest.starts_with(r.from); });
    if (entity == std::end(kDecodedEntities)) {
      out += '&';
      ++i;
    } else {
      WriteDecoded(entity->to.front(), out);
      i += entity->from.size();
    }
  }
  return out;
}

// Escapes in one scan: at each place the first rule whose text starts there is
// written in its escaped form, and the scan goes on after it.
std::string Escape(std::string_view text, std::span<const Replacement> rules) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Replacement& r) {
      return text.substr(i).starts_with(r.from);
    });
    if (rule == rules.end()) {
      out += text[i++];
    } else {
      out.append(rule->to);
      i += rule->from.size();
    }
  }
  return out;
}

// For a single-quoted string of a script block: the string must not end at a quote
// or a line break, and the block must not end early at "</".
constexpr Replacement kScriptStringEscapes[] = {
    {"\\", "\\\\"}, {"'", "\\'"}, {"\r", "\\r"}, {"\n", "\\n"}, {"</", "<\\/"},
};

// For a single-quoted script string inside a double-quoted attribute: the browser
// reads the entities back before the script runs. A line break would end the string,
// so it is written as the script's escape, as in a script block.
constexpr Replacement kScriptAttributeEscapes[] = {
    {"\\", "\\\\"},   {"'", "\\'"},   {"\r", "\\r"}, {"\n", "\\n"},
    {"\"", "&quot;"}, {"&", "&amp;"}, {"<", "&lt;"},
};

// --- Checks ------------------------------------------------------------------------

// Which bounds a string check tests, by the numeric value of its CheckType.
struct Bounds {
  bool lower = false;
  bool upper = false;
};

Bounds BoundsOf(std::optional<double> check_type) {
  if (!check_type) return {};
  return {*check_type == 0 || *check_type == 1, *check_type == 0 || *check_type == 2};
}

// AlertString's CheckType as a number: a null selects no test; a text that is not a
// number, or an object, is refused.
std::optional<double> CheckTypeValue(const Variant& check_type) {
  if (check_type.IsNull()) return std::nullopt;
  try {
    return check_type.ToDouble();
  } catch (const Error& e) {
    throw Error(std::string("Cls_Fun.AlertString: argument 4 (CheckType): ") + e.what());
  }
}

// The message a string check answers, or nothing when the text passes. The upper
// bound is tested only when the lower one passed.
std::optional<std::string_view> StringCheckMessage(int width, double short_len, double long_len,
                                                   Bounds bounds, std::string_view short_err,
                                                   std::string_view long_err) {
  if (bounds.lower && width < short_len) return short_err;
  if (bounds.upper && width > long_len) return long_err;
  return std::nullopt;
}

// ShowNum's test: a number variant, or a text that reads as a number. Empty, null,
// dates and objects are not numbers.
bool IsNumberValue(const Variant& value) {
  if (value.IsNumber()) return true;
  if (const std::string* text = value.AsText()) return IsNumericText(*text);
  return false;
}

// ShowNum's message as the host writes a value: a null writes nothing.
std::string MessageText(const Variant& message) {
  if (message.IsNull()) return {};
  try {
    return message.ToText();
  } catch (const Error& e) {
    throw Error(std::string("Cls_Fun.ShowNum: argument 2 (ErrStr): ") + e.what());
  }
}

Variant Failure(std::string_view message) {
  Response& response = CurrentResponse();
  response.Write(message);
  response.End();
  return Variant(std::string(kFailureMarker));
}

// --- Navigation bar ----------------------------------------------------------------

constexpr std::string_view kLinkHead =
    "<a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','";
constexpr std::string_view kFirstLinkTail = "1');\">第一页</a>";
constexpr std::string_view kPreviousLinkTail = "');\">上一页</a>";
constexpr std::string_view kNextLinkTail = "');\">下一页</a>";
constexpr std::string_view kLastLinkTail = "');\">尾页</a>";
constexpr std::string_view kSelectHead =
    "<select name=\"Change_Page\" id=\"Change_Page\" onChange=\"SetRContent('MainRight','";
constexpr std::string_view kSelectHeadEnd = "'+this.options[this.selectedIndex].value);\">";
constexpr std::string_view kOptionHead = "<option value=\"";
constexpr std::string_view kOptionMiddleCurrent = "\" selected=\"selected\">第";
constexpr std::string_view kOptionMiddle = "\">第";
constexpr std::string_view kOptionEnd = "页</option>";
constexpr std::string_view kSelectEnd = "</select>";
constexpr std::string_view kSeparator = "&nbsp;";

// --- Digest ------------------------------------------------------------------------

// The word array of the text: each character's code sign-extended and merged into
// its word, then the pad byte, then the length in characters (the host's rule, which
// for a double-byte character is no byte string's MD5 input).
std::vector<std::uint32_t> MessageWords(std::string_view text) {
  const ansi::CodeTable& codes = ansi::Codes();
  std::vector<std::uint32_t> words;
  std::uint64_t n = 0;
  const auto merge = [&](std::int32_t code, std::uint64_t position) {
    const std::size_t index = static_cast<std::size_t>(position / 4);
    if (index >= words.size()) words.resize(index + 1, 0);
    words[index] |= static_cast<std::uint32_t>(code) << (8 * (position % 4));
  };
  utf8::ForEachUtf16Unit(text, [&](char16_t unit) { merge(codes[unit], n++); });
  const std::uint64_t word_count = ((n + 8) / 64 + 1) * 16;
  words.resize(static_cast<std::size_t>(word_count), 0);
  merge(0x80, n);
  words[words.size() - 2] = static_cast<std::uint32_t>(n << 3);
  words[words.size() - 1] = static_cast<std::uint32_t>(n >> 29);
  return words;
}

}  // namespace

bool FunObject::CheckText(std::string_view text, double short_len, double long_len,
                          std::int16_t check_type, std::string_view short_err,
                          std::string_view long_err) const {
  return !IsFailure(
      Call(**this, "ShowString", text, short_len, long_len, check_type, short_err, long_err));
}

bool FunObject::CheckNumber(std::string_view text, std::string_view err) const {
  return !IsFailure(Call(**this, "ShowNum", text, err));
}

std::string FunObject::HtmlEncode(std::string_view text) const {
  return Call(**this, "HTMLEncode", text).ToText();
}

void FunObject::Alert(std::string_view info, std::string_view go_url) const {
  Call(**this, "AlertInfo", info, go_url);
}

std::string FunObject::Md5(std::string_view text) const {
  return Call(**this, "MD5", text, std::int16_t{32}).ToText();
}

std::optional<std::int64_t> CheckAdministrator() {
  const std::optional<std::int64_t> admin =
      ParseWholeNumber(CurrentRequest().Cookies("AdminId002"));
  if (!admin) Refuse("管理员身份无效，请重新登录！");
  return admin;
}

void Tell(std::string_view message) { CurrentResponse().Write(message); }

void Refuse(std::string_view message) {
  Tell(message);
  CurrentResponse().End();
}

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

void Cls_Fun::AlertInfo(const std::string& info_str, const std::string& go_url) {
  const std::string target = go_url == "1" ? std::string("javascript:history.go(-1)")
                                           : Escape(go_url, kScriptStringEscapes);
  Response& response = CurrentResponse();
  response.Write(Concat({"<Script>alert('", Escape(info_str, kScriptStringEscapes),
                         "');location.href='", target, "';</Script>"}));
  response.End();
}

std::string Cls_Fun::HTMLEncode(const std::string& f_string) { return EncodeHtml(f_string); }

std::string Cls_Fun::HTMLDncode(const std::string& f_string) { return DecodeHtml(f_string); }

Variant Cls_Fun::AlertNum(const std::string& check_str, const std::string& err_str) {
  if (!IsNumericText(check_str)) AlertInfo(err_str, "1");
  return Variant();
}

Variant Cls_Fun::AlertString(const std::string& check_str, double short_len, double long_len,
                             const Variant& check_type, const std::string& short_err,
                             const std::string& long_err) {
  const Bounds bounds = BoundsOf(CheckTypeValue(check_type));
  const int width = DisplayWidth(check_str);
  // Both tests run: a text can fail both when ShortLen exceeds LongLen.
  if (bounds.lower && width < short_len) AlertInfo(short_err, "1");
  if (bounds.upper && width > long_len) AlertInfo(long_err, "1");
  return Variant();
}

Variant Cls_Fun::ShowNum(const Variant& check_str, const Variant& err_str) {
  if (IsNumberValue(check_str)) return Variant();
  return Failure(MessageText(err_str));
}

Variant Cls_Fun::ShowString(const std::string& check_str, double short_len, double long_len,
                            std::int16_t check_type, const std::string& short_err,
                            const std::string& long_err) {
  const std::optional<std::string_view> message = StringCheckMessage(
      DisplayWidth(check_str), short_len, long_len, BoundsOf(check_type), short_err, long_err);
  if (!message) return Variant();
  return Failure(*message);
}

Variant Cls_Fun::BeSelect(const std::string& select1, const std::string& select2) {
  return select1 == select2 ? Variant(" selected='selected'") : Variant();
}

Variant Cls_Fun::BeCheck(const std::string& check1, const std::string& check2) {
  return check1 == check2 ? Variant(" checked='checked'") : Variant();
}

Variant Cls_Fun::ShowPageCode(const std::string& page_url, std::int16_t nows,
                              std::int16_t all_count, std::int16_t sizes, std::int16_t all_page) {
  Response& out = CurrentResponse();
  const std::string url = Escape(page_url, kScriptAttributeEscapes);
  const auto link = [&](std::string_view page, std::string_view tail) {
    return Concat({kLinkHead, url, page, tail});
  };
  const auto number = [](int value) { return std::to_string(value); };

  if (nows <= 1) {
    out.Write("第一页");
    out.Write(kSeparator);
    out.Write("上一页");
  } else {
    out.Write(link("", kFirstLinkTail));
    out.Write(kSeparator);
    out.Write(link(number(nows - 1), kPreviousLinkTail));
  }
  out.Write(kSeparator);
  if (nows < all_page) {
    out.Write(link(number(nows + 1), kNextLinkTail));
    out.Write(kSeparator);
    out.Write(link(number(all_page), kLastLinkTail));
  } else {
    out.Write("下一页");
    out.Write(kSeparator);
    out.Write("尾页");
  }
  out.Write(Concat({kSeparator, number(sizes), "条/页&nbsp;共", number(all_page), "页/",
                    number(all_count), "条&nbsp;当前第", number(nows), "页&nbsp;"}));
  out.Write(Concat({kSelectHead, url, kSelectHeadEnd}));
  for (int i = 1; i <= all_page; ++i) {
    out.Write(Concat({kOptionHead, number(i), i == nows ? kOptionMiddleCurrent : kOptionMiddle,
                      number(i), kOptionEnd}));
  }
  out.Write(kSelectEnd);
  return Variant();
}

std::string Cls_Fun::GetNowUrl() {
  const Request& request = CurrentRequest();
  return request.ServerVariables("Script_Name") + "?" + request.ServerVariables("QUERY_STRING");
}

Variant Cls_Fun::SelectCategory(std::int16_t question_type) {
  if (question_type < 0 || question_type >= std::ssize(kQuestionTypeNames)) return Variant();
  return Variant(kQuestionTypeNames[question_type]);
}

std::string Cls_Fun::MD5(const std::string& s_message, std::int16_t stype) {
  const md5::State state = md5::Compress(MessageWords(s_message));
  const std::span<const std::uint32_t> words(state);
  return md5::HexOfWords(stype == 32 ? words : words.subspan(1, 2));
}

int Cls_Fun::DisplayWidth(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  const ansi::CodeTable& codes = ansi::Codes();
  std::int64_t width = 0;
  utf8::ForEachUtf16Unit(text, [&](char16_t unit) {
    const std::int16_t code = codes[unit];
    width += (code >= 3 && code <= 255) ? 1 : 2;
  });
  return static_cast<int>(std::min<std::int64_t>(width, std::numeric_limits<int>::max()));
}

}  // namespace quorix

namespace quorix {

std::string HtmlEncoded(std::string_view text) { return Cls_Fun().HTMLEncode(std::string(text)); }

int DisplayWidth(std::string_view text) { return Cls_Fun::DisplayWidth(text); }

}  // namespace quorix
