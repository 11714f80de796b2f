/*
 * Builds the HTML of a single question as one string. AnswerSheetBlock wraps the question in a
 * Block, picks a writer by question type and takes the finished text out at the end. The writers
 * append fixed markup pieces and the question's id in turn, and many pieces begin or end inside an
 * attribute, so their order is part of the markup's correctness. Only choice questions use the
 * random generator.
 */
#include "exam/answer_sheet.h"

#include "exam/exam_random.h"
#include "exam/exam_text.h"

namespace quorix::exam {
namespace {

// The pieces of the sheet's markup, in the order in which a question's block uses them.
constexpr std::string_view kQuestionLine = "<p style=\"margin-top:5px;\">";
constexpr std::string_view kRadioStart = "<p><input type=\"radio\" name=\"QuestionA";
constexpr std::string_view kCheckboxStart = "<p><input type=\"checkbox\" name=\"QuestionA";
// Pieces ending in QuestionA expect the id next, and the piece after that closes the quote. With
// id 7, a radio button starts as name="QuestionA7" onclick="Res('QuestionA7');" id="QuestionA7,
// still without its closing quote.
constexpr std::string_view kOnClick = "\" onclick=\"Res('QuestionA";
constexpr std::string_view kOnClickEnd = "');\" id=\"QuestionA";
constexpr std::string_view kTrueValue = "\" value=\"对\" />对</p>";
constexpr std::string_view kFalseValue = "\" value=\"错\" />错</p>";
constexpr std::string_view kValueStart = "\" value=\"";
constexpr std::string_view kValueEnd = "\" />";
constexpr std::string_view kTextInput = "\" type=\"text\" id=\"QuestionA";
constexpr std::string_view kTextInputEnd = "');\" />";
constexpr std::string_view kTextareaStart = "<p><textarea name=\"QuestionA";
constexpr std::string_view kTextareaEnd = "\" cols=\"60\" rows=\"8\"></textarea></p>";
constexpr std::string_view kInputStart = "<input name=\"QuestionA";
constexpr std::string_view kOnChange = "\" onchange=\"Res('QuestionA";
constexpr std::string_view kHiddenId = "');\" type=\"hidden\" id=\"QuestionA";
constexpr std::string_view kEmptyValue = "\" value=\"\" />";
constexpr std::string_view kUploadLabel = "<span style=\"color:#F00\">操作题第";
constexpr std::string_view kUploadFrame =
    "题答题文件上传：</span><iframe frameborder=\"0\" width=\"290\" height=\"30\" "
    "scrolling=\"No\" id=\"File";
constexpr std::string_view kFrameName = "\" name=\"File";
constexpr std::string_view kFrameSource = "\" src=\"UpLoad.asp?Form=UsersDo&Input=QuestionA";
constexpr std::string_view kFrameEnd = "\"></iframe>";
constexpr std::string_view kUploadNote = "请按试题说明做题后上传文件<br />";

// Collects the markup and gives the writers access to the question. It keeps only a reference, so
// the question must outlive the block.
class Block {
 public:
  explicit Block(const SheetQuestion& question) : question_(question) {}

  Block& operator<<(std::string_view text) {
    out_ += text;
    return *this;
  }
  // The temporary string lives until the whole expression ends, by which time the other overload
  // has copied its characters.
  Block& operator<<(int number) { return *this << std::string_view(std::to_string(number)); }

  // The question's name in the attributes that bind a control to it.
  std::string_view id() const { return question_.id; }
  const SheetQuestion& question() const { return question_; }

  void QuestionLine() {
    *this << kQuestionLine << question_.number << "." << question_.row.title << kParagraphEnd;
  }
  // The opening of a clickable control: name, click handler and element id.
  void Control(std::string_view start) {
    *this << start << id() << kOnClick << id() << kOnClickEnd << id();
  }

  // Moves the text out, so this is the last call to make on a block.
  std::string Take() { return std::move(out_); }

 private:
  const SheetQuestion& question_;
  std::string out_;
};

void TrueFalse(Block& block) {
  block.QuestionLine();
  block.Control(kRadioStart);
  block << kTrueValue;
  block.Control(kRadioStart);
  block << kFalseValue;
}

void Choice(Block& block, bool shuffle_options, std::mt19937_64& random) {
  block.QuestionLine();
  const std::string_view start =
      block.question().type == kSingleChoice ? kRadioStart : kCheckboxStart;
  const std::string_view content = block.question().row.content;
  const std::vector<std::string_view> options = OptionsOf(content);
  // One image anywhere in the content keeps all options in stored order, even when shuffling is
  // asked for. An option with an image gets its letter written in front; the others are shown just
  // as stored.
  if (!shuffle_options || content.find(kImageTag) != std::string_view::npos) {
    for (std::size_t p = 0; p < options.size(); ++p) {
      block.Control(start);
      block << kValueStart << LetterOf(p) << kValueEnd;
      if (options[p].find(kImageTag) != std::string_view::npos) block << LetterOf(p) << ".";
      block << options[p] << kParagraphEnd;
    }
    return;
  }
  // Display place k shows the stored option p under the letter of k, sending p's letter.
  const std::vector<std::size_t> order = RandomOrder(options.size(), random);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t p = order[k];
    block.Control(start);
    // With order {2, 0, 1}, the first line shows LetterOf(0) but sends LetterOf(2), so the answer
    // does not depend on the shuffle. The option's own first character is dropped because the new
    // letter takes its place.
    block << kValueStart << LetterOf(p) << kValueEnd << LetterOf(k)
          << WithoutFirstCharacter(options[p]) << kParagraphEnd;
  }
}

// Puts the text input inside the title wherever the blank marker stands, which is why it writes
// the question line itself instead of calling QuestionLine. The same input text serves for every
// marker, so two blanks give two inputs with one name.
void FillIn(Block& block) {
  std::string input(kInputStart);
  input.append(block.id()).append(kTextInput).append(block.id()).append(kOnClick);
  input.append(block.id()).append(kTextInputEnd);
  const SheetQuestion& q = block.question();
  block << kQuestionLine << q.number << "." << ReplaceAll(q.row.title, kBlankMarker, input)
        << kParagraphEnd;
}

void ShortAnswer(Block& block) {
  block.QuestionLine();
  // Control leaves the id attribute open, and kTextareaEnd starts with the quote that closes it.
  block.Control(kTextareaStart);
  block << kTextareaEnd;
}

// Pairs an empty hidden input with an upload frame. The frame's address carries the hidden input's
// name in its Input parameter, so both must be built from the same id.
void PracticalTask(Block& block) {
  block.QuestionLine();
  const std::string_view id = block.id();
  block << "<p>" << kInputStart << id << kOnChange << id << kHiddenId << id << kEmptyValue
        << kUploadNote << kUploadLabel << block.question().number << kUploadFrame << id
        << kFrameName << id << kFrameSource << id << kFrameEnd << kParagraphEnd;
}

}  // namespace

std::string AnswerSheetBlock(const SheetQuestion& question, bool shuffle_options,
                             std::mt19937_64& random) {
  Block block(question);
  // There is no default: a type outside these cases leaves the block empty, and the caller gets an
  // empty string.
  switch (question.type) {
    case kTrueFalse:
      TrueFalse(block);
      break;
    case kSingleChoice:
    case kMultipleChoice:
      Choice(block, shuffle_options, random);
      break;
    case kFillIn:
      FillIn(block);
      break;
    case kShortAnswer:
      ShortAnswer(block);
      break;
    case kPracticalTask:
      PracticalTask(block);
      break;
  }
  return block.Take();
}

}  // namespace quorix::exam
