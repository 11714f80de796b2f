// Cls_Paper: the paper form's checks, the composition from the form, add and edit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/cls_fun.h"
#include "frame/slot.h"
#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/object.h"

namespace quorix {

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

  // A form field that must be a number, with the message of its check.
  struct NumberField {
    std::string_view name;
    std::string_view message;
  };

 private:
  // The values that a call writes, by column name (the form's field names).
  using PaperRow = std::map<std::string_view, Variant, std::less<>>;

  // Settings of the form (steps shared by add and edit, then each one's own).
  std::optional<PaperRow> CheckTexts();
  bool CheckExamClasses(PaperRow& row);
  bool CheckNumbers(std::span<const NumberField> fields, PaperRow& row);
  void FilterFileTypes(PaperRow& row);

  // The composition from the form, checked against the bank.
  bool ComposePaper(PaperRow& row);
  bool ReadPoints(PaperComposition& composition);
  std::optional<std::int64_t> ReadPartialPercent();
  bool ReadTypeCounts(PaperComposition& composition);
  bool ReadCategoryCounts(PaperComposition& composition);
  std::optional<std::array<std::int64_t, kQuestionTypes>> ReadCounts(
      std::int64_t category_id, const std::string& field_prefix);
  std::optional<std::int64_t> CheckDrawCount(const std::string& requested, std::int64_t bank_count,
                                             std::string_view label);
  std::int64_t BankCount(double category_id, double question_type);

  // The row itself.
  Variant StoreNewPaper(const PaperRow& row);
  void StoreChanges(const PaperRow& row, bool with_composition);

  // The posted field, trimmed and encoded by FunObj.
  std::string Encoded(std::string_view field);

  FunObject fun_obj_;
  Slot<Connection> conn_;
  Slot<Recordset> rs_;        // the paper row and the category walk
  Slot<Recordset> count_rs_;  // the bank counts
};

}  // namespace quorix
