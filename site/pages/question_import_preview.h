// The question import's preview: every block of the pasted text with its title, type,
// answer and the fault the library's import reports for it, and whether it would be
// stored or skipped as a title the bank has.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::site {

struct ImportBlock {
  std::size_t number = 0;  // counted from 1 over the blocks that are not empty
  std::string title;       // stored form: HTML-encoded, the answer blanked
  std::string content;     // stored form
  std::optional<std::string> answer;
  int type = 0;            // after the refinement of a choice question
  std::string fault;       // the library's message, with the block's title before it
  bool duplicate = false;  // the bank, or an earlier block, has the title
};

struct ImportPreview {
  std::string refusal;  // the whole text is refused (the library's message)
  std::vector<ImportBlock> blocks;
  std::size_t faulty = 0;
  std::size_t to_store = 0;
  bool Storable() const { return refusal.empty() && faulty == 0 && to_store > 0; }
};

// `text`, `category` and `type` as posted; `title_stored` tells whether the bank has
// a question of that stored title (in any category, as the import skips it).
ImportPreview PreviewImport(std::string_view text, std::string_view category, std::string_view type,
                            const std::function<bool(const std::string&)>& title_stored);

}  // namespace quorix::site
