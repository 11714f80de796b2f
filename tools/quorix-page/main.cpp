// quorix-page: runs one page request against the library without a web server.
// A JSON description of the request and its calls comes on standard input or from
// FILE; a JSON report goes to standard output.
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorix-page/description.h"
#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "quorix/page_objects.h"

namespace {

using nlohmann::json;
using quorix::Variant;
using quorix::page_tool::BadDescription;
using quorix::page_tool::PlannedCall;

json Report(const Variant& value) {
  // The value starts as null and stays so for types the switch does not list; the type name then
  // still tells what the call returned.
  json result = {{"type", std::string(value.TypeName())}, {"value", nullptr}};
  switch (value.type()) {
    case quorix::VariantType::kBool:
      result["value"] = value.ToBool();
      break;
    case quorix::VariantType::kInt16:
    case quorix::VariantType::kInt32:
      result["value"] = value.ToInt32();
      break;
    case quorix::VariantType::kDouble:
      result["value"] = value.ToDouble();
      break;
    case quorix::VariantType::kText:
    case quorix::VariantType::kDate:
      result["value"] = value.ToText();
      break;
    default:
      break;
  }
  return result;
}

struct Alias {
  std::string name;
  quorix::ObjectRef object;
};

// Runs the calls in order against one page and builds the report. A failing call stops the list
// but not the function: the objects are still ended, and the report still carries the output and
// the results of the calls before it.
json RunPage(quorix::PageInput input, const std::vector<PlannedCall>& calls) {
  quorix::MemoryPage page(std::move(input));
  quorix::PageObjects objects;
  std::vector<Alias> aliases;
  json results = json::array();
  json error = nullptr;
  // The pointer leads into the vector, and a later push_back may move the elements, so it is
  // looked up afresh for each call. Names are compared with case.
  auto find = [&](const std::string& name) -> Alias* {
    for (Alias& a : aliases) {
      if (a.name == name) return &a;
    }
    return nullptr;
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const PlannedCall& call = calls[i];
    try {
      Alias* alias = find(call.alias);
      if (!alias) {
        if (call.progid.empty()) {
          throw quorix::Error("object '" + call.alias +
                              "' is not created yet and the call names no progid");
        }
        // An object is created at the first call that names it and then shared by later calls with
        // the same name, so it keeps its state between them.
        quorix::ObjectRef created = objects.Create(call.progid, page.Context());
        aliases.push_back({call.alias, std::move(created)});
        alias = &aliases.back();
      } else if (!call.progid.empty() &&
                 !quorix::EqualsIgnoreCase(call.progid.substr(call.progid.find('.') + 1),
                                           alias->object->ClassName())) {
        // Only the part after the first dot of the progid has to match the class: "Lib.Cart" is
        // compared as "Cart". Without a dot, npos + 1 wraps to 0 and the whole text is compared.
        throw quorix::Error("object '" + call.alias + "' is a " +
                            std::string(alias->object->ClassName()) + ", not " + call.progid);
      }
      // An OnEndPage that the list calls is not called again at the end, also when it
      // raises.
      if (quorix::EqualsIgnoreCase(call.method, "OnEndPage")) objects.MarkEnded(*alias->object);
      results.push_back(Report(alias->object->Invoke(call.method, call.args)));
    } catch (const std::exception& e) {
      // The index counts from 0.
      error = {{"call", i}, {"message", e.what()}};
      break;
    }
    // The call that ended the response has its result in the list already; those after it do not
    // run.
    if (page.Output().ended) break;
  }
  try {
    objects.End();
  } catch (const std::exception& e) {
    // An earlier error is kept, as it came first; a null call marks one raised while ending the
    // objects.
    if (error.is_null()) error = {{"call", nullptr}, {"message", e.what()}};
  }
  // Drops the references held here while the page whose context the objects were created with
  // still exists.
  aliases.clear();
  // A copy, taken before End, so the report does not depend on what End does to the page.
  const quorix::PageOutput output = page.Output();
  const bool lock_held = page.End();
  json cookies = json::array();
  // Each cookie becomes a two-element array, name then value, not an object.
  for (const auto& [name, value] : output.cookies) cookies.push_back({name, value});
  return {{"results", results},
          {"error", error},
          {"response",
           {{"body", output.body},
            {"ended", output.ended},
            {"charset", output.charset},
            {"codepage", output.code_page},
            {"cookies", cookies}}},
          {"lock_held_after", lock_held}};
}

}  // namespace

// Exit code 2 stands for wrong usage, an unreadable file or a bad description. A call that fails
// still exits with 0 and shows only in the "error" of the report.
int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
    std::cerr << "usage: quorix-page [FILE]   (a JSON page description on stdin or in FILE)\n";
    return 2;
  }
  std::string text;
  if (argc == 2) {
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
      std::cerr << "quorix-page: cannot read " << argv[1] << "\n";
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(file), {});
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  quorix::page_tool::PageDescription description;
  try {
    description = quorix::page_tool::ReadDescription(text);
  } catch (const BadDescription& e) {
    std::cerr << "quorix-page: " << e.message << "\n";
    return 2;
  }
  // With the default handler, dump throws on text that is not valid UTF-8; replace writes U+FFFD
  // for the bad bytes, so the report still comes out.
  std::cout << RunPage(std::move(description.input), description.calls)
                   .dump(2, ' ', false, json::error_handler_t::replace)
            << "\n";
  return 0;
}
