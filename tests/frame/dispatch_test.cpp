#include <gtest/gtest.h>

#include "quorix/error.h"
#include "quorix/object.h"

namespace quorix {
namespace {

// A class of the test's own, so that the conversions are seen apart from any method's
// behaviour.
class Probe final : public Component<Probe> {
 public:
  static std::span<const dispatch::Method<Probe>> Methods() {
    using dispatch::Bind;
    static constexpr dispatch::Method<Probe> kMethods[] = {
        Bind<&Probe::Text>("Text"),       Bind<&Probe::Number>("Number"),
        Bind<&Probe::Small>("Small"),     Bind<&Probe::AsPassed>("AsPassed"),
        Bind<&Probe::Nothing>("Nothing"), Bind<&Probe::Three>("Three"),
    };
    return kMethods;
  }
  std::string_view ClassName() const override { return "Probe"; }

  std::string Text(const std::string& s) { return "[" + s + "]"; }
  double Number(double d) { return d; }
  Variant Small(std::int16_t i) { return Variant(i); }
  Variant AsPassed(const Variant& v) { return v; }
  void Nothing() { ++calls; }
  std::string Three(const std::string& a, double b, std::int16_t c) {
    return a + "/" + FormatNumber(b) + "/" + std::to_string(c);
  }

  int calls = 0;
};

TEST(DispatchTest, MethodNamesIgnoreLetterCase) {
  Probe probe;
  for (const char* name : {"Text", "text", "TEXT", "tExT"}) {
    EXPECT_EQ(Call(probe, name, "a").ToText(), "[a]") << name;
  }
  EXPECT_TRUE(Call(probe, "NOTHING").IsEmpty());
  EXPECT_EQ(probe.calls, 1);
}

TEST(DispatchTest, ArgumentsConvertToTheDeclaredTypes) {
  Probe probe;
  const struct {
    const char* method;
    Variant argument;
    Variant expected;
  } cases[] = {
      {"Text", Variant(12), Variant("[12]")},
      {"Text", Variant(2.5), Variant("[2.5]")},
      {"Text", Variant(), Variant("[]")},
      {"Text", Variant(true), Variant("[True]")},
      {"Number", Variant("  3.25 "), Variant(3.25)},
      {"Number", Variant(), Variant(0.0)},
      {"Number", Variant(std::int16_t{7}), Variant(7.0)},
      {"Small", Variant("2.5"), Variant(std::int16_t{2})},
      {"Small", Variant("3.5"), Variant(std::int16_t{4})},
      {"Small", Variant(-32768), Variant(std::int16_t{-32768})},
      {"Small", Variant(32767.4), Variant(std::int16_t{32767})},
      {"AsPassed", Variant::Null(), Variant::Null()},
      {"AsPassed", Variant("x"), Variant("x")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe.Invoke(c.method, std::span(&c.argument, 1)), c.expected)
        << c.method << "(" << c.argument.TypeName() << ")";
  }
}

TEST(DispatchTest, BadCallsRaiseErrorsNamingWhatFailed) {
  Probe probe;
  const struct {
    const char* method;
    std::vector<Variant> args;
    const char* message;
  } cases[] = {
      {"Missing", {}, "Probe has no method 'Missing'"},
      {"Text", {}, "Probe.Text takes 1 argument, 0 given"},
      {"Three", {Variant("a")}, "Probe.Three takes 3 arguments, 1 given"},
      {"Small",
       {Variant(40000)},
       "Probe.Small: argument 1: Overflow: 40000 does not fit a 16-bit integer"},
      {"Small", {Variant("abc")}, "Probe.Small: argument 1: Type mismatch: 'abc' is not a number"},
      {"Text",
       {Variant::Null()},
       "Probe.Text: argument 1: Invalid use of Null: a text was expected"},
      {"Number",
       {Variant::Null()},
       "Probe.Number: argument 1: Invalid use of Null: a number was expected"},
      // The first bad argument, from the left, is the one reported.
      {"Three",
       {Variant("a"), Variant("x"), Variant(99999)},
       "Probe.Three: argument 2: Type mismatch: 'x' is not a number"},
  };
  for (const auto& c : cases) {
    try {
      probe.Invoke(c.method, c.args);
      ADD_FAILURE() << c.method << " did not raise";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(DispatchTest, CreatesTheFiveClassesByIdentifierInAnyCase) {
  for (const char* progid : {"QuorixExam.Cls_Fun", "QuorixExam.Cls_Fso", "QuorixExam.Cls_Paper",
                             "QuorixExam.Cls_Question", "QuorixExam.Cls_Exam",
                             "quorixexam.cls_exam", "QUORIXEXAM.CLS_FUN"}) {
    ObjectRef object = CreateObject(progid);
    ASSERT_NE(object, nullptr) << progid;
    const std::string_view name = std::string_view(progid).substr(11);
    EXPECT_TRUE(EqualsIgnoreCase(object->ClassName(), name)) << progid;
  }
  try {
    CreateObject("QuorixExam.Cls_Nothing");
    ADD_FAILURE() << "an unknown identifier was created";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot create object: no class is registered as 'QuorixExam.Cls_Nothing'");
  }
}

TEST(DispatchTest, EveryClassAnswersItsWholeMethodTable) {
  const struct {
    const char* progid;
    std::vector<std::pair<const char*, std::size_t>> methods;
  } classes[] = {
      {"QuorixExam.Cls_Fun",
       {{"OnStartPage", 1},
        {"OnEndPage", 0},
        {"AlertInfo", 2},
        {"HTMLEncode", 1},
        {"HTMLDncode", 1},
        {"AlertNum", 2},
        {"AlertString", 6},
        {"ShowNum", 2},
        {"ShowString", 6},
        {"BeSelect", 2},
        {"BeCheck", 2},
        {"ShowPageCode", 5},
        {"GetNowUrl", 0},
        {"SelectCategory", 1},
        {"MD5", 2}}},
      {"QuorixExam.Cls_Exam",
       {{"OnStartPage", 1},
        {"OnEndPage", 0},
        {"UsersLogin", 0},
        {"GetQuestion", 0},
        {"WriteQuestion", 6},
        {"GetFraction", 7}}},
      {"QuorixExam.Cls_Fso",
       {{"OnStartPage", 1},
        {"OnEndPage", 0},
        {"FsoLineWrite", 3},
        {"FsoFileRead", 1},
        {"CreateFile", 2},
        {"DelFile", 1},
        {"IsFile", 1},
        {"CopyFiles", 2}}},
      {"QuorixExam.Cls_Paper",
       {{"OnStartPage", 1},
        {"OnEndPage", 0},
        {"PaperAdd", 0},
        {"PaperEdit", 1},
        {"GetCategoryCount", 2}}},
      {"QuorixExam.Cls_Question",
       {{"OnStartPage", 1},
        {"OnEndPage", 0},
        {"QuestionAdd", 0},
        {"QuestionEdit", 0},
        {"QuestionDel", 0},
        {"QuestionListDel", 0},
        {"ImporDo", 0}}},
  };
  for (const auto& c : classes) {
    ObjectRef object = CreateObject(c.progid);
    for (const auto& [method, arity] : c.methods) {
      // One argument too many reaches the method's table entry and is refused there,
      // which shows that the method exists with exactly that arity.
      const std::vector<Variant> args(arity + 1);
      try {
        object->Invoke(method, args);
        ADD_FAILURE() << c.progid << "." << method << " took " << arity + 1 << " arguments";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(" takes " + std::to_string(arity) + " argument"),
                  std::string::npos)
            << c.progid << "." << method << ": " << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace quorix
