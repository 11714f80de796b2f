// Cls_Question: question add and edit, delete and bulk delete, import.
#pragma once

#include <memory>
#include <span>

#include "frame/slot.h"
#include "quorix/database.h"
#include "quorix/object.h"

namespace quorix {

class Cls_Fun;

class Cls_Question final : public Component<Cls_Question> {
 public:
  Cls_Question();
  ~Cls_Question() override;
  static std::span<const dispatch::Method<Cls_Question>> Methods();
  std::string_view ClassName() const override { return "Cls_Question"; }

  void OnStartPage(const Variant& passed_scripting_context);
  void OnEndPage();

  Variant QuestionAdd();
  Variant QuestionEdit();
  Variant QuestionDel();
  Variant QuestionListDel();
  Variant ImporDo();

 private:
  std::shared_ptr<Cls_Fun> fun_obj_;
  Slot<Connection> conn_;
  Slot<Recordset> rs_;
};

}  // namespace quorix
