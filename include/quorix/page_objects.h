// The lifecycle of the objects that one page creates, shared by every host: a library
// object is bound to the page (OnStartPage) as it is created and ended (OnEndPage) when
// the page ends, in creation order; a platform object is only created.
#pragma once

#include <string_view>
#include <vector>

#include "quorix/object.h"
#include "quorix/variant.h"

namespace quorix {

class PageObjects {
 public:
  PageObjects() = default;
  PageObjects(const PageObjects&) = delete;
  PageObjects& operator=(const PageObjects&) = delete;

  // Creates the object by progid; one of the library ("QuorixExam." + class) is listed
  // and then handed `context` with OnStartPage, so that End releases also what a failed
  // OnStartPage left. Raises Error for an unknown progid, and what OnStartPage raises.
  ObjectRef Create(std::string_view progid, const Variant& context);

  // Lists an object created otherwise and hands it `context` with OnStartPage.
  void Bind(const ObjectRef& object, const Variant& context);

  // The page called OnEndPage of this object itself: End leaves it alone.
  void MarkEnded(const Object& object);

  // OnEndPage of every listed object not ended yet, in creation order. All are ended
  // even when one raises; the first error is raised afterwards. The list is empty then.
  void End();

 private:
  struct Listed {
    ObjectRef object;
    bool ended = false;
  };
  std::vector<Listed> objects_;
};

}  // namespace quorix
