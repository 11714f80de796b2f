#include "quorix/page_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorix/error.h"
#include "quorix/memory_host.h"

namespace quorix {
namespace {

// Writes down its OnStartPage and OnEndPage in one log shared by the page's objects.
class Recorder final : public Component<Recorder> {
 public:
  Recorder(std::string name, std::vector<std::string>& log, bool fails_at_start = false,
           bool fails_at_end = false)
      : name_(std::move(name)),
        log_(log),
        fails_at_start_(fails_at_start),
        fails_at_end_(fails_at_end) {}

  static std::span<const dispatch::Method<Recorder>> Methods() {
    using dispatch::Bind;
    static constexpr dispatch::Method<Recorder> kMethods[] = {
        Bind<&Recorder::OnStartPage>("OnStartPage"),
        Bind<&Recorder::OnEndPage>("OnEndPage"),
    };
    return kMethods;
  }
  std::string_view ClassName() const override { return "Recorder"; }

  void OnStartPage(const Variant&) {
    log_.push_back("start " + name_);
    if (fails_at_start_) throw Error("start of " + name_ + " failed");
  }
  void OnEndPage() {
    log_.push_back("end " + name_);
    if (fails_at_end_) throw Error("end of " + name_ + " failed");
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool fails_at_start_, fails_at_end_;
};

TEST(PageObjectsTest, EndsInCreationOrderAllOfThemAndRaisesTheFirstError) {
  std::vector<std::string> log;
  PageObjects objects;
  objects.Bind(std::make_shared<Recorder>("a", log, false, true), Variant());
  objects.Bind(std::make_shared<Recorder>("b", log, false, true), Variant());
  objects.Bind(std::make_shared<Recorder>("c", log), Variant());
  try {
    objects.End();
    ADD_FAILURE() << "End raised nothing";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "end of a failed");
  }
  EXPECT_EQ(log,
            (std::vector<std::string>{"start a", "start b", "start c", "end a", "end b", "end c"}));
  objects.End();  // the list was emptied: nothing is ended twice
  EXPECT_EQ(log.size(), 6u);
}

TEST(PageObjectsTest, AFailedStartIsStillEndedAndAnEndedObjectIsLeftAlone) {
  std::vector<std::string> log;
  PageObjects objects;
  const ObjectRef ended = std::make_shared<Recorder>("ended", log);
  objects.Bind(ended, Variant());
  Call(*ended, "OnEndPage");
  objects.MarkEnded(*ended);
  EXPECT_THROW(objects.Bind(std::make_shared<Recorder>("broken", log, true), Variant()), Error);
  objects.End();
  EXPECT_EQ(log,
            (std::vector<std::string>{"start ended", "end ended", "start broken", "end broken"}));
}

TEST(PageObjectsTest, LibraryObjectsAreBoundByProgidAndPlatformObjectsOnlyCreated) {
  MemoryPage page(PageInput{});
  PageObjects objects;
  const ObjectRef fun = objects.Create("quorixexam.cls_fun", page.Context());
  EXPECT_EQ(fun->ClassName(), "Cls_Fun");
  // Bound to the page: its navigation bar is written into this page's response.
  Call(*fun, "ShowPageCode", "p=", 1, 1, 1, 1);
  EXPECT_NE(page.Output().body.find("第一页"), std::string::npos);
  const ObjectRef files = objects.Create("Scripting.FileSystemObject", page.Context());
  EXPECT_NE(files, nullptr);
  EXPECT_THROW(objects.Create("QuorixExam.Cls_None", page.Context()), Error);
  objects.End();
  EXPECT_THROW(Call(*fun, "ShowPageCode", "p=", 1, 1, 1, 1), Error);  // no page after its end
}

}  // namespace
}  // namespace quorix
