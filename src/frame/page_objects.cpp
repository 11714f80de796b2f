/*
 * Binds page objects to a context through OnStartPage, then ends those not already marked ended
 * through OnEndPage, in the order they were bound.
 */
#include "quorix/page_objects.h"

#include <exception>

namespace quorix {

ObjectRef PageObjects::Create(std::string_view progid, const Variant& context) {
  constexpr std::string_view kLibrary = "QuorixExam.";
  ObjectRef object = CreateObject(progid);
  if (EqualsIgnoreCase(progid.substr(0, kLibrary.size()), kLibrary)) Bind(object, context);
  return object;
}

void PageObjects::Bind(const ObjectRef& object, const Variant& context) {
  // Listed before the call, so End still reaches an object whose OnStartPage throws.
  objects_.push_back({object});
  Call(*object, "OnStartPage", context);
}

void PageObjects::MarkEnded(const Object& object) {
  for (Listed& listed : objects_) {
    if (listed.object.get() == &object) listed.ended = true;
  }
}

void PageObjects::End() {
  std::vector<Listed> objects;
  // Emptied first, so objects bound during OnEndPage cannot invalidate the loop below.
  objects.swap(objects_);
  std::exception_ptr first_error;
  for (const Listed& listed : objects) {
    if (listed.ended) continue;
    try {
      Call(*listed.object, "OnEndPage");
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace quorix
