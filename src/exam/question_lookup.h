// The questions of one id list of a drawn set, looked up in the bank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorix/database.h"

namespace quorix::exam {

struct QuestionRow {
  std::string title;    // Question_Title, the bank's HTML
  std::string content;  // Question_Content: option lines, or the reference answer
  std::string answer;   // Question_Answer; empty when missing
};

// One entry of a list, in list order: the id exactly as the list writes it, and its
// question, or none when the entry is no whole number, names no question, or repeats
// the id of an earlier entry.
struct ListEntry {
  std::string_view id;
  const QuestionRow* question = nullptr;
  bool repeat = false;  // the id of an earlier entry, which has the question
};

// Looks up every entry of a list ("," between entries, empty entries skipped) with a few
// queries of fixed text, each for a batch of ids, whose rows are read straight from the
// statement. The entries view the list's text, which must outlive the object.
class QuestionList {
 public:
  QuestionList(std::string_view list, Connection& conn);
  QuestionList(const QuestionList&) = delete;
  QuestionList& operator=(const QuestionList&) = delete;

  const std::vector<ListEntry>& entries() const { return entries_; }

 private:
  std::unordered_map<std::int64_t, QuestionRow> rows_;
  std::vector<ListEntry> entries_;
};

}  // namespace quorix::exam
