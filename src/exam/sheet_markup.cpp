/*
 * Cuts stored option text into options and builds the heading that WalkSheet hands to its caller
 * before a section's questions.
 */
#include "exam/sheet_markup.h"

namespace quorix::exam {

std::vector<std::string_view> OptionsOf(std::string_view content) {
  if (content.empty()) return {};
  std::vector<std::string_view> options = SplitText(content, kOptionSeparator);
  // The 27th and later options are dropped, because LetterOf has no letter for them.
  if (options.size() > kOptionLetters.size()) options.resize(kOptionLetters.size());
  return options;
}

// `section` counts only the sections walked, while `type` picks the wording: with totals above 0
// for types 0 and 2 alone, type 2 gets the numeral 二.
std::string SectionHeading(std::size_t section, int type, const PaperComposition& composition) {
  std::string heading(kSectionStart);
  heading += kSectionNumerals[section];
  heading += kSectionTexts[type];
  heading += PointsShown(composition, type);
  heading += kHeadingMiddle;
  heading += std::to_string(composition.totals[type]);
  heading += kHeadingEnd;
  return heading;
}

}  // namespace quorix::exam
