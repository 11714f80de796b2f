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

#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "quorix/page_objects.h"

namespace {

using nlohmann::json;
using quorix::Variant;

struct BadDescription {
  std::string message;
};

struct PlannedCall {
  std::string alias;
  std::string progid;
  std::string method;
  std::vector<Variant> args;
};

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
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
      return Variant(value.get<double>());
    }
    return Variant::FromInt64(value.get<std::int64_t>());
  }
  if (value.is_number()) return Variant(value.get<double>());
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

quorix::PageInput ReadInput(const json& root, std::vector<PlannedCall>& calls) {
  if (!root.is_object()) throw BadDescription{"the description must be a JSON object"};
  CheckMembers(
      root, {"application", "form", "query", "cookies", "server_variables", "site_root", "calls"},
      "the description");
  quorix::PageInput input;
  input.application = ReadTextMap(root, "application");
  input.query = ReadTextMap(root, "query");
  input.cookies = ReadTextMap(root, "cookies");
  input.server_variables = ReadTextMap(root, "server_variables");
  if (const json* form = Member(root, "form")) {
    if (!form->is_object()) throw BadDescription{"\"form\" must be an object"};
    for (const auto& [name, value] : form->items()) {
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
      if (const json* progid = Member(call, "progid")) {
        if (!progid->is_string()) throw BadDescription{"\"progid\" must be a string"};
        planned.progid = progid->get<std::string>();
      }
      if (const json* args = Member(call, "args")) {
        if (!args->is_array()) throw BadDescription{"\"args\" must be a list"};
        for (const json& arg : *args) planned.args.push_back(ReadArgument(arg));
      }
      calls.push_back(std::move(planned));
    }
  }
  return input;
}

json Report(const Variant& value) {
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

json RunPage(quorix::PageInput input, const std::vector<PlannedCall>& calls) {
  quorix::MemoryPage page(std::move(input));
  quorix::PageObjects objects;
  std::vector<Alias> aliases;
  json results = json::array();
  json error = nullptr;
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
        quorix::ObjectRef created = objects.Create(call.progid, page.Context());
        aliases.push_back({call.alias, std::move(created)});
        alias = &aliases.back();
      } else if (!call.progid.empty() &&
                 !quorix::EqualsIgnoreCase(call.progid.substr(call.progid.find('.') + 1),
                                           alias->object->ClassName())) {
        throw quorix::Error("object '" + call.alias + "' is a " +
                            std::string(alias->object->ClassName()) + ", not " + call.progid);
      }
      // An OnEndPage that the list calls is not called again at the end, also when it
      // raises.
      if (quorix::EqualsIgnoreCase(call.method, "OnEndPage")) objects.MarkEnded(*alias->object);
      results.push_back(Report(alias->object->Invoke(call.method, call.args)));
    } catch (const std::exception& e) {
      error = {{"call", i}, {"message", e.what()}};
      break;
    }
    if (page.Output().ended) break;
  }
  try {
    objects.End();
  } catch (const std::exception& e) {
    if (error.is_null()) error = {{"call", nullptr}, {"message", e.what()}};
  }
  aliases.clear();
  const quorix::PageOutput output = page.Output();
  const bool lock_held = page.End();
  json cookies = json::array();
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

// The message on one line, whatever the description held.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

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
  std::vector<PlannedCall> calls;
  quorix::PageInput input;
  try {
    input = ReadInput(json::parse(text), calls);
  } catch (const json::exception& e) {
    std::cerr << "quorix-page: the description is not valid JSON: " << OneLine(e.what()) << "\n";
    return 2;
  } catch (const BadDescription& e) {
    std::cerr << "quorix-page: " << OneLine(e.message) << "\n";
    return 2;
  }
  std::cout << RunPage(std::move(input), calls).dump(2, ' ', false, json::error_handler_t::replace)
            << "\n";
  return 0;
}
