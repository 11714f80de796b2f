// Creation by programmatic identifier, letter case ignored as the host's late binding does.
#include <functional>
#include <memory>

#include "common/cls_fun.h"
#include "exam/cls_exam.h"
#include "files/cls_fso.h"
#include "files/platform_objects.h"
#include "paper/cls_paper.h"
#include "question/cls_question.h"
#include "quorix/object.h"

namespace quorix {
namespace {

template <class T>
ObjectRef Make() {
  // Needs a T that can be built without arguments and held through an ObjectRef.
  return std::make_shared<T>();
}

struct Creatable {
  std::string_view progid;
  // A plain function pointer, so that the table can be constexpr and mix Make with other
  // factories.
  ObjectRef (*create)();
};

// A class can be created by name only if it is listed here; its function runs on a match.
constexpr Creatable kCreatable[] = {
    {"QuorixExam.Cls_Fun", &Make<Cls_Fun>},
    {"QuorixExam.Cls_Fso", &Make<Cls_Fso>},
    {"QuorixExam.Cls_Paper", &Make<Cls_Paper>},
    {"QuorixExam.Cls_Question", &Make<Cls_Question>},
    {"QuorixExam.Cls_Exam", &Make<Cls_Exam>},
    {"Scripting.FileSystemObject", &CreateFileSystemObject},
    {"ADODB.Stream", &CreateTextStream},
};

}  // namespace

// The first entry that matches wins; an unknown identifier raises an Error and never yields a null
// reference.
ObjectRef CreateObject(std::string_view progid) {
  for (const Creatable& c : kCreatable) {
    if (EqualsIgnoreCase(c.progid, progid)) return c.create();
  }
  throw Error("Cannot create object: no class is registered as '" + std::string(progid) + "'");
}

}  // namespace quorix
