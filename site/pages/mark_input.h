// What a teacher types when marking, and how a marked file goes back to the browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorix/composition.h"

namespace quorix::site {

// How many decimals a mark may have: as many as the finest of the paper's points
// (2.5 allows one, 0.25 two), and at least one, so that half points can be given on
// a paper of whole points.
int MarkDecimals(const PaperComposition& composition);

// A mark as typed: a plain decimal number ("4", "2.5", " 3 "), at most `decimals`
// after the point; nothing for anything else (empty, "abc", "1e1", "-", "2.55" with
// one decimal). The bounds are the store's to check.
std::optional<double> ParseMark(std::string_view text, int decimals);

// The Content-Disposition of a download under its original name: an ASCII fallback
// (each other character, quote, backslash and control as one "_") and the exact name in UTF-8,
// percent-encoded (RFC 6266 and RFC 5987).
std::string AttachmentDisposition(std::string_view original_name);

}  // namespace quorix::site
