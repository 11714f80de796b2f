/*
 * Runs a page without a web server: the request comes from a PageInput in memory and the response
 * collects in a PageOutput. MemoryPage builds the host objects around one shared PageState and
 * wraps them in a ScriptingContext for the page. They work on that state directly, so Output shows
 * the response as it stands at that moment.
 */
#include "quorix/memory_host.h"

#include "quorix/site_path.h"

namespace quorix {
namespace {

// What the host objects of one page share; it lives as long as any of them.
struct PageState {
  PageInput input;
  PageOutput output;
};
using State = std::shared_ptr<PageState>;

// Scans the entries in turn because the map's own order is case-sensitive. A missing name gives
// the same empty string as an empty value.
std::string Lookup(const std::map<std::string, std::string>& values, std::string_view name) {
  for (const auto& [key, value] : values) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

class MemoryRequest final : public Request {
 public:
  explicit MemoryRequest(State state) : state_(std::move(state)) {}

  std::string Form(std::string_view name) const override {
    for (const auto& [key, values] : state_->input.form) {
      if (!EqualsIgnoreCase(key, name)) continue;
      // Several values under one name become one string: 3 and 7 give "3, 7".
      std::string joined;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) joined += ", ";
        joined += values[i];
      }
      return joined;
    }
    return {};
  }
  std::string QueryString(std::string_view key) const override {
    return Lookup(state_->input.query, key);
  }
  std::string Cookies(std::string_view name) const override {
    return Lookup(state_->input.cookies, name);
  }
  std::string ServerVariables(std::string_view name) const override {
    return Lookup(state_->input.server_variables, name);
  }

 private:
  State state_;
};

class MemoryResponse final : public Response {
 public:
  // output_ refers into the state, so state_ must stay declared before it; holding state_ also
  // keeps the output alive.
  explicit MemoryResponse(State state) : state_(std::move(state)), output_(state_->output) {}

  void Write(std::string_view text) override {
    if (!output_.ended) output_.body += text;
  }
  void End() override { output_.ended = true; }
  bool Ended() const override { return output_.ended; }
  void SetCookie(std::string_view name, std::string_view value) override {
    if (output_.ended) return;
    // Setting a cookie again replaces its value in place: a=1, b=2, a=3 leaves a=3, b=2. Names are
    // compared exactly here, unlike in the request's lookups.
    for (auto& cookie : output_.cookies) {
      if (cookie.first == name) {
        cookie.second = value;
        return;
      }
    }
    output_.cookies.emplace_back(name, value);
  }
  void SetCharset(std::string_view charset) override { output_.charset = charset; }
  void SetCodePage(int code_page) override { output_.code_page = code_page; }

 private:
  State state_;
  PageOutput& output_;
};

class MemoryServer final : public Server {
 public:
  explicit MemoryServer(State state) : state_(std::move(state)) {}

  std::string MapPath(std::string_view path) override {
    return MapSitePath(state_->input.site_root,
                       Lookup(state_->input.server_variables, "Script_Name"), path);
  }
  // The qualifier matters: without it the call would name this method itself and recurse.
  ObjectRef CreateObject(std::string_view name) override { return quorix::CreateObject(name); }

 private:
  State state_;
};

class MemoryApplication final : public RequestApplication {
 public:
  explicit MemoryApplication(State state) : state_(std::move(state)) {}

  std::string Value(std::string_view name) const override {
    return Lookup(state_->input.application, name);
  }

 private:
  State state_;
};

}  // namespace

class MemoryPage::Impl {
 public:
  State state;
  std::shared_ptr<MemoryApplication> application;
};

MemoryPage::MemoryPage(PageInput input) : impl_(std::make_unique<Impl>()) {
  impl_->state = std::make_shared<PageState>(PageState{std::move(input), {}});
  impl_->application = std::make_shared<MemoryApplication>(impl_->state);
  context_ = Variant(ObjectRef(std::make_shared<ScriptingContext>(
      std::make_shared<MemoryRequest>(impl_->state), std::make_shared<MemoryResponse>(impl_->state),
      std::make_shared<Session>(), std::make_shared<MemoryServer>(impl_->state),
      impl_->application)));
}

MemoryPage::~MemoryPage() { End(); }

const PageOutput& MemoryPage::Output() const { return impl_->state->output; }

// True only on the first call, and only if the page still held the application lock. The
// destructor calls it too, so the lock is freed even when the context outlives the page.
bool MemoryPage::End() {
  if (finished_) return false;
  finished_ = true;
  return impl_->application->EndRequest();
}

}  // namespace quorix
