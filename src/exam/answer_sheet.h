// The answer sheet's markup of one question: its numbered line and the answer controls
// of its type, each named after the question so that grading reads the answer back.
#pragma once

#include <random>
#include <string>

#include "exam/sheet_markup.h"

namespace quorix::exam {

// With `shuffle_options` the options of a choice question without images stand in a
// random order under the letters of their places, each still sending its stored letter.
std::string AnswerSheetBlock(const SheetQuestion& question, bool shuffle_options,
                             std::mt19937_64& random);

}  // namespace quorix::exam
