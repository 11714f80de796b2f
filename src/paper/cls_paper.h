// Cls_Paper: the paper form's checks, the composition from the form, add and edit.
#pragma once

#include <memory>
#include <span>

#include "frame/slot.h"
#include "quorix/database.h"
#include "quorix/object.h"

namespace quorix {

class Cls_Fun;

class Cls_Paper final : public Component<Cls_Paper> {
 public:
  Cls_Paper();
  ~Cls_Paper() override;
  static std::span<const dispatch::Method<Cls_Paper>> Methods();
  std::string_view ClassName() const override { return "Cls_Paper"; }

  void OnStartPage(const Variant& passed_scripting_context);
  void OnEndPage();

  Variant PaperAdd();
  Variant PaperEdit(std::int16_t paper_now);
  Variant GetCategoryCount(const Variant& category_id, const Variant& question_type);

 private:
  std::shared_ptr<Cls_Fun> fun_obj_;
  Slot<Connection> conn_;
  Slot<Recordset> rs_;        // the paper row and the category walk
  Slot<Recordset> count_rs_;  // the bank counts
};

}  // namespace quorix
