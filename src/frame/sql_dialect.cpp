/*
 * Turns the library's SQL into text that SQLite or PostgreSQL accepts, by cutting it into tokens
 * and writing them out again with only certain kinds rewritten. TranslateQuery does this for one
 * query and PostgresSchemaSql for a schema script; both look ahead over blanks and comments to
 * recognise phrases of several words. The schema path also feeds a process-wide table of
 * mixed-case names, which Spelling reads to give folded names back as written. That table sits
 * behind a shared mutex and takes in the built-in schemas at its first use.
 */
#include "frame/sql_dialect.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "quorix/database.h"
#include "quorix/date.h"

namespace quorix {
namespace dialect {
namespace {

enum class Kind { kWord, kSpace, kComment, kString, kQuoted, kBracket, kDate, kOther };

// A view into the text given to Tokenize, which must outlive the tokens. Put end to end, the
// tokens give back that text unchanged.
struct Token {
  Kind kind;
  std::string_view text;
};

// Digits count, so the 5 of "Top 5" is a word token. Bytes from 0x80 up count too, which keeps a
// UTF-8 name in one piece.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Splits a text into tokens; quoted texts, quoted names and comments are kept whole,
// so that nothing inside them is rewritten. An unclosed quote runs to the end.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  // Gives the index just past the closing character. With `doubled`, two in a row stand for one
  // inside the text: for 'a''b' the pair at 2 and 3 is stepped over and the result is 6.
  const auto closing = [&](std::size_t from, char close, bool doubled) {
    std::size_t j = from + 1;
    while (j < sql.size()) {
      if (sql[j] == close) {
        if (doubled && j + 1 < sql.size() && sql[j + 1] == close) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return sql.size();
  };
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i + 1;
    Kind kind = Kind::kOther;
    if (c == '$' && (i == 0 || !IsWordChar(sql[i - 1]))) {
      // PostgreSQL's dollar quoting: $$...$$ or $tag$...$tag$, kept whole.
      std::size_t tag_end = i + 1;
      while (tag_end < sql.size() && IsWordChar(sql[tag_end]) && sql[tag_end] != '$') ++tag_end;
      // A parameter such as "$1" has no second "$" after its digits, so it falls through and
      // becomes a word.
      if (tag_end < sql.size() && sql[tag_end] == '$') {
        const std::string_view tag = sql.substr(i, tag_end - i + 1);
        const std::size_t close = sql.find(tag, tag_end + 1);
        end = close == std::string_view::npos ? sql.size() : close + tag.size();
        tokens.push_back({Kind::kString, sql.substr(i, end - i)});
        i = end;
        continue;
      }
    }
    if (IsWordChar(c)) {
      while (end < sql.size() && IsWordChar(sql[end])) ++end;
      kind = Kind::kWord;
    } else if (IsSpace(c)) {
      while (end < sql.size() && IsSpace(sql[end])) ++end;
      kind = Kind::kSpace;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      kind = Kind::kComment;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      kind = Kind::kComment;
    } else if (c == '\'') {
      end = closing(i, '\'', true);
      kind = Kind::kString;
    } else if (c == '"' || c == '`') {
      end = closing(i, c, true);
      kind = Kind::kQuoted;
    } else if (c == '[') {
      end = closing(i, ']', false);
      kind = Kind::kBracket;
    } else if (c == '#') {
      const std::size_t close = sql.find('#', i + 1);
      // Without a valid date up to the next "#", this one stays a single character and scanning
      // goes on right behind it. DateText relies on this check.
      if (close != std::string_view::npos && ParseDate(sql.substr(i + 1, close - i - 1))) {
        end = close + 1;
        kind = Kind::kDate;
      }
    }
    tokens.push_back({kind, sql.substr(i, end - i)});
    i = end;
  }
  return tokens;
}

std::string Upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!IsWordChar(c) || c == '$') return false;
  }
  return true;
}

// The index of the next word after `i`, across blanks and comments only; npos when
// something else comes first.
std::size_t NextWord(const std::vector<Token>& tokens, std::size_t i) {
  for (std::size_t j = i + 1; j < tokens.size(); ++j) {
    if (tokens[j].kind == Kind::kWord) return j;
    if (tokens[j].kind != Kind::kSpace && tokens[j].kind != Kind::kComment) break;
  }
  return std::string::npos;
}

// `upper` must be in capitals. An index of npos is simply no match, so a result of NextWord can be
// passed in untested.
bool WordIs(const std::vector<Token>& tokens, std::size_t i, std::string_view upper) {
  return i < tokens.size() && tokens[i].kind == Kind::kWord && Upper(tokens[i].text) == upper;
}

// "[Name]" as the engine reads a name: bare when it is a plain name, else quoted the
// way the engine folds it.
std::string BracketName(std::string_view token, Engine engine) {
  std::string_view name = token.substr(1);
  if (!name.empty() && name.back() == ']') name.remove_suffix(1);
  if (IsPlainName(name)) return std::string(name);
  std::string quoted = "\"";
  // PostgreSQL does not fold a quoted name, so it is folded here to match names created bare:
  // "[Paper Id]" becomes "paper id" in double quotes there and keeps its case on SQLite.
  for (char c : engine == Engine::kPostgres ? FoldName(name) : std::string(name)) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Dereferences ParseDate's result untested, so it may be given only a kDate token. FormatDate is
// also what the SQLite backend binds dates with, so a literal and a bound date compare as the same
// text.
std::string DateText(std::string_view token, Engine engine) {
  const std::string text = "'" + FormatDate(*ParseDate(token.substr(1, token.size() - 2))) + "'";
  return engine == Engine::kPostgres ? "TIMESTAMP " + text : text;
}

// Keys are folded names, values the mixed-case spelling met first. Readers share the mutex; Learn
// takes it alone.
struct Spellings {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> by_folded;
};

void Learn(Spellings& spellings, std::string_view schema_sql) {
  std::unique_lock guard(spellings.mutex);
  for (const Token& token : Tokenize(schema_sql)) {
    if (token.kind != Kind::kWord && token.kind != Kind::kBracket) continue;
    std::string_view name = token.text;
    if (token.kind == Kind::kBracket)
      name = name.substr(1, name.size() - (name.back() == ']' ? 2 : 1));
    // "Paper_Id" is kept under "paper_id". A later "PAPER_Id" changes nothing, since emplace
    // leaves an existing entry alone.
    bool lower = false, upper = false;
    for (char c : name) {
      lower = lower || (c >= 'a' && c <= 'z');
      upper = upper || (c >= 'A' && c <= 'Z');
    }
    // Key words are written in capitals; a name has both cases.
    if (lower && upper) spellings.by_folded.emplace(FoldName(name), std::string(name));
  }
}

Spellings& KnownSpellings() {
  static Spellings spellings;
  // Runs once, on the first call from any thread. It must call Learn directly: LearnSpellings
  // would enter this function again while the static is still being initialised.
  static const bool built_in = [] {
    Learn(spellings, MainSchemaSql());
    Learn(spellings, ExamSchemaSql());
    return true;
  }();
  (void)built_in;
  return spellings;
}

}  // namespace

void LearnSpellings(std::string_view schema_sql) { Learn(KnownSpellings(), schema_sql); }

// Returns a copy, because the lock ends with the call and another thread may then add names.
std::string Spelling(std::string_view folded_name) {
  Spellings& spellings = KnownSpellings();
  std::shared_lock guard(spellings.mutex);
  auto it = spellings.by_folded.find(std::string(folded_name));
  return it == spellings.by_folded.end() ? std::string(folded_name) : it->second;
}

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

TranslatedQuery TranslateQuery(std::string_view sql, Engine engine) {
  const std::vector<Token> tokens = Tokenize(sql);
  TranslatedQuery out;
  out.sql.reserve(sql.size() + 16);
  // "Select Top N": the count moves to a LIMIT at the end.
  std::string limit;
  // With skip_from at npos no token index reaches the range, so nothing is left out.
  std::size_t skip_from = std::string::npos, skip_to = 0;
  {
    std::size_t first = 0;
    while (first < tokens.size() &&
           (tokens[first].kind == Kind::kSpace || tokens[first].kind == Kind::kComment)) {
      ++first;
    }
    if (WordIs(tokens, first, "SELECT")) {
      const std::size_t top = NextWord(tokens, first);
      // npos must not go into NextWord: adding one wraps to 0, and the search would start at the
      // first token.
      const std::size_t count = top == std::string::npos ? top : NextWord(tokens, top);
      if (WordIs(tokens, top, "TOP") && count != std::string::npos &&
          tokens[count].text.find_first_not_of("0123456789") == std::string_view::npos) {
        limit = std::string(tokens[count].text);
        // In "Select Top 5 Name" the tokens 2 to 5 are left out: Top, a blank, 5 and the blank
        // after it. What remains is "Select Name". Only the SELECT that opens the text is looked
        // at, so a Top in a subquery stays.
        skip_from = top;
        skip_to = count + 1;
        if (skip_to < tokens.size() && tokens[skip_to].kind == Kind::kSpace) ++skip_to;
      }
    }
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i >= skip_from && i < skip_to) continue;
    const Token& token = tokens[i];
    switch (token.kind) {
      case Kind::kBracket:
        out.sql += BracketName(token.text, engine);
        break;
      case Kind::kDate:
        out.sql += DateText(token.text, engine);
        break;
      case Kind::kOther:
        if (token.text == "?") {
          // Counted for both engines, though only PostgreSQL needs the number. A "?" in a quoted
          // text or comment is part of a larger token and never gets here.
          ++out.parameters;
          if (engine == Engine::kPostgres) {
            out.sql += "$" + std::to_string(out.parameters);
            break;
          }
        }
        out.sql += token.text;
        break;
      default:
        out.sql += token.text;
    }
  }
  if (!limit.empty()) {
    // The limit goes before closing blanks and semicolons: "Select Top 5 Name From Paper;" ends as
    // "Select Name From Paper LIMIT 5;".
    std::size_t end = out.sql.size();
    while (end > 0 && (IsSpace(out.sql[end - 1]) || out.sql[end - 1] == ';')) --end;
    out.sql.insert(end, " LIMIT " + limit);
  }
  return out;
}

}  // namespace dialect

// Branches that consume several tokens leave `i` on the last one consumed, and the loop's own step
// moves past it.
std::string PostgresSchemaSql(std::string_view schema_sql) {
  using namespace dialect;
  LearnSpellings(schema_sql);
  const std::vector<Token> tokens = Tokenize(schema_sql);
  std::string out;
  out.reserve(schema_sql.size() + schema_sql.size() / 4);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == Kind::kBracket) {
      out += BracketName(token.text, Engine::kPostgres);
      continue;
    }
    if (token.kind == Kind::kDate) {
      out += DateText(token.text, Engine::kPostgres);
      continue;
    }
    if (token.kind != Kind::kWord) {
      out += token.text;
      continue;
    }
    const std::string word = Upper(token.text);
    const std::size_t next = NextWord(tokens, i);
    if (word == "PRAGMA") {
      // An engine setting of SQLite: dropped up to its end.
      while (i + 1 < tokens.size() && tokens[i + 1].text != ";") ++i;
      // Steps onto the ";" so that it is dropped as well; a script that ends without one has
      // nothing more to skip.
      if (i + 1 < tokens.size()) ++i;
    } else if (word == "CREATE" && WordIs(tokens, next, "TRIGGER")) {
      // A trigger in SQLite's form (BEGIN ... END;) has no PostgreSQL counterpart here:
      // dropped up to its END. What it keeps (the bank's version) is then simply not
      // kept, and its readers read the rows anew.
      while (i + 1 < tokens.size() && !WordIs(tokens, i + 1, "END")) ++i;
      while (i + 1 < tokens.size() && tokens[i + 1].text != ";") ++i;
      if (i + 1 < tokens.size()) ++i;
    } else if ((word == "INTEGER" || word == "INT") && WordIs(tokens, next, "PRIMARY") &&
               WordIs(tokens, NextWord(tokens, next), "KEY")) {
      // SQLite assigns such a key itself, with or without AUTOINCREMENT.
      out += "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
      // Moves to KEY, then over AUTOINCREMENT if it follows, so "Id INTEGER PRIMARY KEY
      // AUTOINCREMENT" and the form without the last word give the same column. BY DEFAULT still
      // lets an insert supply its own key.
      i = NextWord(tokens, next);
      const std::size_t after = NextWord(tokens, i);
      if (WordIs(tokens, after, "AUTOINCREMENT")) i = after;
    } else if (word == "INTEGER" || word == "INT") {
      // SQLite integers hold up to 64 bits, more than PostgreSQL's INTEGER.
      out += "BIGINT";
    } else if (word == "REAL" || word == "FLOAT" ||
               (word == "DOUBLE" && !WordIs(tokens, next, "PRECISION"))) {
      // A type already written DOUBLE PRECISION is left to the last branch, word by word;
      // replacing its first word would write PRECISION twice.
      out += "DOUBLE PRECISION";
    } else if (word == "DATETIME") {
      out += "TIMESTAMP(0)";
    } else if (word == "BLOB") {
      out += "BYTEA";
    } else if (word == "AUTOINCREMENT") {
    } else if ((word == "WITHOUT" && WordIs(tokens, next, "ROWID")) ||
               (word == "COLLATE" && WordIs(tokens, next, "NOCASE"))) {
      // Drops both words and whatever blanks or comments lie between them. Testing the second word
      // keeps other uses, such as WITHOUT TIME ZONE, intact.
      i = next;
    } else {
      // Writes the word as it stood in the script; the capitals in `word` serve comparison only.
      out += token.text;
    }
  }
  return out;
}

}  // namespace quorix
