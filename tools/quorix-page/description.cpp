/*
 * Reads the JSON text of a page description into a PageInput and an ordered list of planned calls.
 * ReadDescription parses the text and hands the tree to ReadInput, which checks the type of a
 * member before taking it and appends the calls to the list it is given. The first mismatch raises
 * BadDescription and ends the reading, and the message is put on one line on its way out. Absent
 * optional members leave the defaults in place.
 */
#include "quorix-page/description.h"

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>

namespace quorix::page_tool {
namespace {

using nlohmann::json;

// The pointer leads into `object` and must not outlive it. Null means the member is absent; a
// member written as JSON null gives a valid pointer and so fails the type checks of the callers.
const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::map<std::string, std::string> ReadTextMap(const json& root, const char* key) {
  std::map<std::string, std::string> values;
  const json* member = Member(root, key);
  if (!member) return values;
  if (!member->is_object()) throw BadDescription{std::string("\"") + key + "\" must be an object"};
  for (const auto& [name, value] : member->items()) {
    if (!value.is_string()) {
      throw BadDescription{std::string("\"") + key + "." + name + "\" must be a string"};
    }
    values[name] = value.get<std::string>();
  }
  return values;
}

Variant ReadArgument(const json& value) {
  if (value.is_string()) return Variant(value.get<std::string>());
  if (value.is_boolean()) return Variant(value.get<bool>());
  if (value.is_null()) return Variant::Null();
  // Must come before is_number below, which is true for integers as well.
  if (value.is_number_integer()) {
    // The parser keeps non-negative integers as unsigned. 9223372036854775808 is one above
    // INT64_MAX and becomes a double, perhaps rounded for other values, where a conversion to
    // int64 would turn it negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
      return Variant(value.get<double>());
    }
    return Variant::FromInt64(value.get<std::int64_t>());
  }
  if (value.is_number()) return Variant(value.get<double>());
  // contains comes before the [] because that operator on a const object requires the key to
  // exist. {"empty": false} and an object with a second member fall through to the error.
  if (value.is_object() && value.size() == 1 && value.contains("empty") && value["empty"] == true) {
    return Variant();
  }
  throw BadDescription{"an argument must be a string, number, boolean, null or {\"empty\": true}"};
}

// A member that the format does not have is a mistake (a misspelt "args" would
// otherwise be dropped without a word).
void CheckMembers(const json& object, std::initializer_list<const char*> known, const char* what) {
  for (const auto& [name, value] : object.items()) {
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) throw BadDescription{std::string(what) + " has no member \"" + name + "\""};
  }
}

PageInput ReadInput(const json& root, std::vector<PlannedCall>& calls) {
  if (!root.is_object()) throw BadDescription{"the description must be a JSON object"};
  // This list has to match the members read below: a new one must be added in both places or it is
  // refused.
  CheckMembers(
      root, {"application", "form", "query", "cookies", "server_variables", "site_root", "calls"},
      "the description");
  PageInput input;
  input.application = ReadTextMap(root, "application");
  input.query = ReadTextMap(root, "query");
  input.cookies = ReadTextMap(root, "cookies");
  input.server_variables = ReadTextMap(root, "server_variables");
  if (const json* form = Member(root, "form")) {
    if (!form->is_object()) throw BadDescription{"\"form\" must be an object"};
    for (const auto& [name, value] : form->items()) {
      // Creates the entry before looking at the value, so "a": [] gives a field that is present
      // with no values. A plain string becomes a list of one.
      std::vector<std::string>& values = input.form[name];
      if (value.is_string()) {
        values.push_back(value.get<std::string>());
      } else if (value.is_array()) {
        for (const json& item : value) {
          if (!item.is_string()) throw BadDescription{"\"form." + name + "\" must hold strings"};
          values.push_back(item.get<std::string>());
        }
      } else {
        throw BadDescription{"\"form." + name + "\" must be a string or a list of strings"};
      }
    }
  }
  if (const json* root_dir = Member(root, "site_root")) {
    if (!root_dir->is_string()) throw BadDescription{"\"site_root\" must be a string"};
    input.site_root = root_dir->get<std::string>();
  }
  if (const json* list = Member(root, "calls")) {
    if (!list->is_array()) throw BadDescription{"\"calls\" must be a list"};
    for (const json& call : *list) {
      if (!call.is_object()) throw BadDescription{"every call must be an object"};
      CheckMembers(call, {"object", "progid", "method", "args"}, "a call");
      PlannedCall planned;
      const json* alias = Member(call, "object");
      const json* method = Member(call, "method");
      if (!alias || !alias->is_string()) throw BadDescription{"a call needs \"object\", a string"};
      if (!method || !method->is_string())
        throw BadDescription{"a call needs \"method\", a string"};
      planned.alias = alias->get<std::string>();
      planned.method = method->get<std::string>();
      // Without a progid the field stays empty, which RunPage accepts only when an earlier call
      // has created the object.
      if (const json* progid = Member(call, "progid")) {
        if (!progid->is_string()) throw BadDescription{"\"progid\" must be a string"};
        planned.progid = progid->get<std::string>();
      }
      if (const json* args = Member(call, "args")) {
        if (!args->is_array()) throw BadDescription{"\"args\" must be a list"};
        for (const json& arg : *args) planned.args.push_back(ReadArgument(arg));
      }
      // The order of the list is kept, since the calls run in it and later ones may use objects
      // made by earlier ones.
      calls.push_back(std::move(planned));
    }
  }
  return input;
}

// The message on one line, whatever the description held.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

PageDescription ReadDescription(std::string_view text) {
  PageDescription description;
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    throw BadDescription{"the description is not valid JSON: " + OneLine(e.what())};
  }
  try {
    description.input = ReadInput(root, description.calls);
  } catch (BadDescription& e) {
    // Caught by reference, so the bare throw below passes on this same object with its changed
    // message.
    e.message = OneLine(std::move(e.message));
    throw;
  }
  return description;
}

}  // namespace quorix::page_tool
