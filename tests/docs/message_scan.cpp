/*
 * Works out from C++ source text, without compiling it, which messages reach WriteError, and tells
 * whether a document quotes them. The files become one token list, callers first, over which
 * Scanner indexes brackets, functions, structs and constants. It then evaluates the third argument
 * of each three-argument call in the callers, following names back to their definitions and
 * parameters back to their calls. A value is a list of alternatives, each a run of literal text
 * and holes for what the source does not tell. documented matches those pieces against quoted
 * text.
 */
#include "message_scan.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>

namespace markforge::docs {

namespace {

// --- Tokens ----------------------------------------------------------------

enum class Kind { Ident, Number, String, Char, Punct };

// file is an index into the list of files given to Scanner; positions in the token list run across
// all files, so a token range needs no file of its own.
struct Token {
  Kind kind;
  std::string text;  // a string literal decoded, adjacent literals joined
  std::size_t file;
  int line;
};

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the body of an ordinary literal; `i` is just past the opening quote
// and ends just past the closing one.
std::string readQuoted(std::string_view s, std::size_t& i, char quote) {
  std::string out;
  while (i < s.size() && s[i] != quote) {
    char c = s[i++];
    // A backslash that is the last character of the file has nothing to escape and is kept.
    if (c != '\\' || i >= s.size()) {
      out.push_back(c);
      continue;
    }
    c = s[i++];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        // Takes as many hex digits as follow, as C++ does: \x41 gives 4 * 16 + 1 = 65, the letter
        // A.
        int v = 0;
        while (i < s.size() && hexValue(s[i]) >= 0) v = v * 16 + hexValue(s[i++]);
        out.push_back(static_cast<char>(v));
        break;
      }
      default: out.push_back(c); break;  // \" \\ \' and the rest as themselves
    }
  }
  // Steps over the closing quote; an unterminated literal leaves i at the end of the text.
  if (i < s.size()) ++i;
  return out;
}

void tokenize(std::string_view s, std::size_t file, std::vector<Token>& out) {
  int line = 1;
  bool lineStart = true;
  std::size_t i = 0;
  const auto push = [&](Kind k, std::string text) {
    // Blanks, newlines and comments leave no tokens, so literals spread over several lines are
    // joined too and keep the line of the first. The file test stops the last literal of one file
    // from absorbing the first of the next.
    if (k == Kind::String && !out.empty() && out.back().kind == Kind::String && out.back().file == file) {
      out.back().text += text;  // "a" "b" is one literal
      return;
    }
    out.push_back(Token{k, std::move(text), file, line});
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      lineStart = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (lineStart && c == '#') {  // a preprocessor line, with its continuations
      // Stops on the newline without consuming it, so that the main loop counts it. Only continued
      // newlines are stepped over, and counted, here.
      while (i < s.size() && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
          ++line;
          ++i;
        }
        ++i;
      }
      continue;
    }
    lineStart = false;
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
      // Newlines inside the comment are counted here because the main loop never sees them; the
      // places reported by scan depend on it.
      line += static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(i),
                                          s.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
      i = stop;
      continue;
    }
    if (identStart(c)) {
      std::size_t j = i;
      while (j < s.size() && identChar(s[j])) ++j;
      const std::string_view word = s.substr(i, j - i);
      // Literal prefixes: R"d(...)d", u8"...", L'x' and the like.
      if (j < s.size() && (s[j] == '"' || s[j] == '\'') &&
          (word == "R" || word == "u8R" || word == "LR" || word == "uR" || word == "UR")) {
        const std::size_t open = s.find('(', j + 1);
        // The delimiter between the quote and "(" is part of the ending: R"x(a)x" is closed by )x"
        // and not by an earlier bracket or quote. The body is taken as it stands, without decoding
        // escapes.
        const std::string close = ")" + std::string(s.substr(j + 1, open - j - 1)) + "\"";
        const std::size_t end = s.find(close, open);
        const std::string body(s.substr(open + 1, end - open - 1));
        line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
        push(Kind::String, body);
        i = end + close.size();
        continue;
      }
      if (j < s.size() && (s[j] == '"' || s[j] == '\'') && (word == "u8" || word == "u" || word == "U" || word == "L")) {
        // Drops the prefix; the next round reads the quote as an ordinary literal.
        i = j;
        continue;
      }
      push(Kind::Ident, std::string(word));
      i = j;
      continue;
    }
    if (c >= '0' && c <= '9') {
      // Takes suffixes, hex digits and separators along, so 1'000 is one token and its quote does
      // not open a character literal.
      std::size_t j = i;
      while (j < s.size() && (identChar(s[j]) || s[j] == '.' || s[j] == '\'')) ++j;
      push(Kind::Number, std::string(s.substr(i, j - i)));
      i = j;
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      std::string text = readQuoted(s, i, c);
      push(c == '"' ? Kind::String : Kind::Char, std::move(text));
      continue;
    }
    // Kept whole so that later searches for one character do not hit them: "==" must not look like
    // the "=" of a definition, nor "+=" like the "+" evalExpr splits at.
    static constexpr std::string_view twoChar[] = {"::", "==", "!=", "<=", ">=", "+=", "->", "&&", "||"};
    bool two = false;
    for (const std::string_view p : twoChar) {
      if (s.compare(i, 2, p) == 0) {
        push(Kind::Punct, std::string(p));
        i += 2;
        two = true;
        break;
      }
    }
    if (two) continue;
    push(Kind::Punct, std::string(1, c));
    ++i;
  }
}

// --- Structure -------------------------------------------------------------

struct Range {
  std::size_t begin = 0, end = 0;  // tokens [begin, end)
  bool empty() const { return begin >= end; }
};

// The name is the identifier right before the parameter list, so A::f is stored as f. params has a
// place for each parameter, empty for an unnamed one, so its indexes agree with a call's
// arguments.
struct FuncDef {
  std::string name;
  std::vector<std::string> params;
  Range body;  // inside the braces
};

// Fields stay in declaration order, because memberValues pairs them with brace initialisers by
// position.
struct StructDef {
  std::string name;
  std::vector<std::string> fields;
};

// Words that can stand before "(...) {" without defining a function: "if (x) {" would otherwise be
// recorded as a function named if.
const std::set<std::string_view> kNotFunctions = {"if", "for", "while", "switch", "catch", "return", "sizeof",
                                                  "alignof", "decltype", "static_assert", "noexcept", "requires",
                                                  "operator", "defined", "alignas"};
const std::set<std::string_view> kAfterParams = {"const", "noexcept", "override", "final", "&"};
// Calls that hand their one argument on unchanged, as far as the words go.
const std::set<std::string_view> kPassThrough = {"string", "string_view", "move", "forward"};

using Alt = std::vector<Piece>;
using Alts = std::vector<Alt>;

// Ends the evaluation of code that leads back to itself, such as a function passing its own
// parameter to itself; past this depth a term is a hole.
constexpr int kMaxDepth = 16;
// Combinations multiply: 20 alternatives joined with 20 others would make 400. Those beyond the
// limit are dropped without notice.
constexpr std::size_t kMaxAlts = 256;

class Scanner {
 public:
  explicit Scanner(const std::vector<const SourceFile*>& files) : files_(files) {
    for (std::size_t f = 0; f < files.size(); ++f) tokenize(files[f]->text, f, t_);
    // The order matters: finding functions and structs needs the bracket pairs, and finding
    // constants needs the functions to tell a constant from a local.
    matchBrackets();
    findFunctions();
    findStructs();
    findConstants();
  }

  ScanResult scan(std::size_t callerFiles) {
    ScanResult result;
    std::set<std::string> seen;
    for (std::size_t i = 0; i + 1 < t_.size(); ++i) {
      // The caller files come first, so a file index below callerFiles marks one. Context files
      // supply definitions and calls to follow, but no messages of their own.
      if (t_[i].file >= callerFiles || !isCall(i, "WriteError")) continue;
      const std::vector<Range> args = callArgs(i + 1);
      if (args.size() != 3) continue;
      const std::string where = files_[t_[i].file]->name + ":" + std::to_string(t_[i].line);
      for (Alt& alt : evalExpr(args[2], Ctx{i, nullptr}, 0)) {
        // An alternative without any literal text gives nothing to look for in a document, so the
        // argument's source spelling is reported instead.
        const bool resolved = std::any_of(alt.begin(), alt.end(), [](const Piece& p) { return !p.hole; });
        if (!resolved) {
          result.unresolved.push_back(where + ": " + spell(args[2]));
          continue;
        }
        Message m{std::move(alt), where};
        // Messages that display alike are kept once, with the place of the first call found.
        if (seen.insert(m.display()).second) result.messages.push_back(std::move(m));
      }
    }
    return result;
  }

 private:
  // Where an expression is evaluated: a token position (for locals and
  // enclosing functions) and, inside a helper being expanded for one call,
  // the arguments its parameters stand for.
  struct Binding;
  struct Ctx {
    std::size_t pos;
    const Binding* bind;
  };
  struct Binding {
    const FuncDef* fn;
    std::vector<Range> args;
    Ctx caller;
  };

  // Positions past the end answer false, so callers can look ahead freely. String literals never
  // match, so a "{" in a message is not taken for a bracket.
  bool is(std::size_t i, std::string_view text) const { return i < t_.size() && t_[i].text == text && t_[i].kind != Kind::String; }

  void matchBrackets() {
    // Zero means no partner. Since a partner of an opening bracket lies after it, the test
    // match_[i] > i used elsewhere rejects both unpaired and closing brackets.
    match_.assign(t_.size(), 0);
    std::vector<std::size_t> stack;
    std::size_t file = 0;
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if (t_[i].file != file) {
        // A bracket left open in one file must not pair with one in the next.
        stack.clear();
        file = t_[i].file;
      }
      if (t_[i].kind != Kind::Punct) continue;
      const std::string& p = t_[i].text;
      if (p == "(" || p == "[" || p == "{") {
        stack.push_back(i);
      } else if ((p == ")" || p == "]" || p == "}") && !stack.empty()) {
        match_[stack.back()] = i;
        match_[i] = stack.back();
        stack.pop_back();
      }
    }
  }

  // Top-level pieces of [r.begin, r.end) split at `sep`.
  std::vector<Range> split(Range r, std::string_view sep) const {
    std::vector<Range> out;
    std::size_t start = r.begin;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      if (t_[i].kind == Kind::Punct && (t_[i].text == "(" || t_[i].text == "[" || t_[i].text == "{") && match_[i] > i) {
        // Jumps over bracketed groups, so "f(a, b), c" splits at the second comma only.
        i = match_[i];
        continue;
      }
      if (is(i, sep)) {
        out.push_back({start, i});
        start = i + 1;
      }
    }
    out.push_back({start, r.end});
    // An empty range has no pieces, so f() counts as a call with zero arguments.
    if (out.size() == 1 && out[0].empty()) out.clear();
    return out;
  }

  // Arguments of the call whose "(" is at `open`.
  std::vector<Range> callArgs(std::size_t open) const { return split({open + 1, match_[open]}, ","); }

  bool isCall(std::size_t i, std::string_view name) const {
    // Being inside a function body tells a call from a declaration at outer scope. This relies on
    // findFunctions having run, as does the look at nameAt_.
    return t_[i].kind == Kind::Ident && t_[i].text == name && is(i + 1, "(") && match_[i + 1] > i + 1 &&
           insideFunction(i) && !isDefinitionAt(i);
  }

  bool isDefinitionAt(std::size_t i) const { return nameAt_.count(i) != 0; }

  void findFunctions() {
    for (std::size_t i = 0; i + 1 < t_.size(); ++i) {
      if (t_[i].kind != Kind::Ident || kNotFunctions.count(t_[i].text) != 0 || !is(i + 1, "(")) continue;
      if (i > 0 && (is(i - 1, ".") || is(i - 1, "->"))) continue;
      const std::size_t close = match_[i + 1];
      if (close <= i + 1) continue;
      std::size_t k = close + 1;
      while (k < t_.size() && kAfterParams.count(t_[k].text) != 0 && t_[k].kind != Kind::String) ++k;
      // Without a brace after the parameters it is a call or a mere declaration.
      if (!is(k, "{") || match_[k] <= k) continue;
      FuncDef f{t_[i].text, {}, {k + 1, match_[k]}};
      for (const Range p : callArgs(i + 1)) {
        // The default value is cut off before the name is sought: "const std::string& msg = kNone"
        // has msg as its last identifier only without it.
        Range decl = p;
        for (std::size_t j = p.begin; j < p.end; ++j) {
          if (is(j, "=")) {
            decl.end = j;
            break;
          }
        }
        std::optional<std::size_t> last;
        for (std::size_t j = decl.begin; j < decl.end; ++j) {
          if (t_[j].kind == Kind::Punct && (t_[j].text == "(" || t_[j].text == "<") && match_[j] > j) j = match_[j];
          if (t_[j].kind == Kind::Ident) last = j;
        }
        // A single token such as int is a type without a name.
        f.params.push_back(last && decl.end - decl.begin >= 2 ? t_[*last].text : std::string());
      }
      // The loop goes on inside the body, so definitions nested in it are recorded as well, and
      // innermost has to choose between them.
      nameAt_.insert(i);
      funcs_.push_back(std::move(f));
    }
  }

  void findStructs() {
    for (std::size_t i = 0; i + 2 < t_.size(); ++i) {
      if (!(is(i, "struct") || is(i, "class")) || t_[i + 1].kind != Kind::Ident) continue;
      std::size_t open = i + 2;
      while (open < t_.size() && !is(open, "{") && !is(open, ";")) ++open;
      // Reaching ";" first means a forward declaration or another use of the type, which has no
      // members to read.
      if (!is(open, "{") || match_[open] <= open) continue;
      StructDef s{t_[i + 1].text, {}};
      for (Range stmt : memberDeclarations({open + 1, match_[open]})) {
        // Access labels belong to no member.
        while (stmt.begin + 1 < stmt.end && (is(stmt.begin, "public") || is(stmt.begin, "private") ||
                                             is(stmt.begin, "protected")) && is(stmt.begin + 1, ":")) {
          stmt.begin += 2;
        }
        // These take no place in a brace initialiser, and counting them would shift the positions
        // memberValues relies on.
        if (stmt.empty() || is(stmt.begin, "using") || is(stmt.begin, "static") || is(stmt.begin, "friend") ||
            is(stmt.begin, "enum") || is(stmt.begin, "struct") || is(stmt.begin, "class") ||
            is(stmt.begin, "template")) {
          continue;
        }
        std::optional<std::size_t> name;
        bool function = false;
        for (std::size_t j = stmt.begin; j < stmt.end; ++j) {
          // The name is the last identifier before the initialiser: "int port = base" gives port,
          // not base.
          if (is(j, "=") || is(j, "{")) break;
          if (is(j, "(")) {
            function = true;
            break;
          }
          if (t_[j].kind == Kind::Ident) name = j;
        }
        if (!function && name) s.fields.push_back(t_[*name].text);
      }
      structs_.push_back(std::move(s));
    }
  }

  // The declarations of a class body: each ends at a ";" or, for a member
  // function defined in place, at the closing brace of its body.
  std::vector<Range> memberDeclarations(Range body) const {
    std::vector<Range> out;
    std::size_t start = body.begin;
    for (std::size_t i = body.begin; i < body.end; ++i) {
      if (is(i, "(") || is(i, "[")) {
        if (match_[i] > i) i = match_[i];
        continue;
      }
      if (is(i, "{") && match_[i] > i) {
        // A brace after ")" or a word like const opens a function body, which ends the declaration
        // without a ";". Other braces, as in "int n{3};", belong to a declaration that still runs
        // to its ";".
        const bool functionBody = i > body.begin && (is(i - 1, ")") || kAfterParams.count(t_[i - 1].text) != 0);
        i = match_[i];
        if (functionBody) {
          out.push_back({start, i + 1});
          start = i + 1;
        }
        continue;
      }
      if (is(i, ";")) {
        out.push_back({start, i});
        start = i + 1;
      }
    }
    return out;
  }

  bool insideFunction(std::size_t pos) const { return innermost(pos) != nullptr; }

  const FuncDef* innermost(std::size_t pos) const {
    const FuncDef* best = nullptr;
    for (const FuncDef& f : funcs_) {
      // Bodies may nest, so the smallest one around the position wins; nullptr means outer scope.
      if (f.body.begin <= pos && pos < f.body.end &&
          (best == nullptr || f.body.end - f.body.begin < best->body.end - best->body.begin)) {
        best = &f;
      }
    }
    return best;
  }

  // What may end a type in front of a declared name. It keeps the assignment "x.name = v" from
  // passing for a definition, as the token there is a dot.
  bool typeLike(std::size_t i) const {
    return t_[i].kind == Kind::Ident || is(i, ">") || is(i, "&") || is(i, "*");
  }

  // Namespace- and class-scope definitions "T name = init;", "T name{init};"
  // and "T name(init);".
  void findConstants() {
    for (std::size_t i = 1; i + 1 < t_.size(); ++i) {
      // Locals are left out; resolveName looks for them backwards from their use.
      if (t_[i].kind != Kind::Ident || insideFunction(i) || !typeLike(i - 1)) continue;
      if (is(i - 1, "struct") || is(i - 1, "class") || is(i - 1, "namespace") || is(i - 1, "enum")) continue;
      if (is(i + 1, "=")) {
        std::size_t end = i + 2;
        while (end < t_.size() && !is(end, ";")) {
          // Bracketed parts are jumped, so a ";" inside a lambda does not end the initialiser.
          if (t_[end].kind == Kind::Punct && (t_[end].text == "(" || t_[end].text == "{") && match_[end] > end) {
            end = match_[end];
          }
          ++end;
        }
        // A multimap, since files and classes can define the same name; resolveName then offers
        // the values of all of them.
        constants_.emplace(t_[i].text, Range{i + 2, end});
      } else if ((is(i + 1, "{") || is(i + 1, "(")) && match_[i + 1] > i + 1) {
        const std::vector<Range> args = callArgs(i + 1);
        // Only a single initialiser counts as the value of the name; a function definition has the
        // same shape up to its bracket and is ruled out by nameAt_.
        if (args.size() == 1 && !nameAt_.count(i)) constants_.emplace(t_[i].text, args[0]);
      }
    }
  }

  // --- Evaluation ----------------------------------------------------------

  static void append(Alt& a, const Piece& p) {
    if (!a.empty() && a.back().hole && p.hole) return;
    if (!a.empty() && !a.back().hole && !p.hole) {
      a.back().text += p.text;
      return;
    }
    if (!p.hole && p.text.empty()) return;
    a.push_back(p);
  }

  // Joins each left alternative with each right one: {"a", "b"} and {"c"} give "ac" and "bc". An
  // empty list on either side would wipe out the result, so what cannot be evaluated has to be a
  // hole.
  static Alts product(const Alts& left, const Alts& right) {
    Alts out;
    for (const Alt& l : left) {
      for (const Alt& r : right) {
        if (out.size() >= kMaxAlts) return out;
        Alt a = l;
        for (const Piece& p : r) append(a, p);
        out.push_back(std::move(a));
      }
    }
    return out;
  }

  static Alts hole() { return {{Piece{true, {}}}}; }
  static Alts literal(std::string text) { return {{Piece{false, std::move(text)}}}; }

  static void addAll(Alts& into, Alts more) {
    for (Alt& a : more) {
      if (into.size() >= kMaxAlts) return;
      if (std::find(into.begin(), into.end(), a) == into.end()) into.push_back(std::move(a));
    }
  }

  Alts evalExpr(Range r, Ctx ctx, int depth) {
    // Starts from one empty alternative, to which the terms are joined in turn. "bad size " +
    // std::to_string(n) becomes a text and a hole, displayed as "bad size %v".
    Alts out{{}};
    for (const Range term : split(r, "+")) out = product(out, evalTerm(term, ctx, depth + 1));
    return out;
  }

  Alts evalTerm(Range r, Ctx ctx, int depth) {
    if (depth > kMaxDepth || r.empty()) return hole();
    while (is(r.begin, "(") && match_[r.begin] == r.end - 1) r = {r.begin + 1, r.end - 1};
    if (r.end - r.begin == 1 && t_[r.begin].kind == Kind::String) return literal(t_[r.begin].text);
    if (r.end - r.begin == 1 && t_[r.begin].kind == Kind::Number) return literal(t_[r.begin].text);
    // A qualified name a::b::c, then what follows it.
    std::size_t i = r.begin;
    if (is(i, "::")) ++i;
    if (i >= r.end || t_[i].kind != Kind::Ident) return hole();
    std::size_t last = i;
    while (last + 2 < r.end && is(last + 1, "::") && t_[last + 2].kind == Kind::Ident) last += 2;
    // Template arguments as in std::string_view<...> play no part.
    std::size_t next = last + 1;
    // Only the last part of a qualified name is looked up, so equal names from different
    // namespaces are taken together.
    const std::string& name = t_[last].text;
    if (next == r.end) return resolveName(name, ctx, depth);
    // The brackets must close at the end of the term; with anything after them the value is not
    // simply that of the call.
    if ((is(next, "(") || is(next, "{")) && match_[next] == r.end - 1) {
      const std::vector<Range> args = callArgs(next);
      if (kPassThrough.count(name) != 0 && args.size() == 1) return evalExpr(args[0], ctx, depth);
      if (name == "to_string") return hole();
      Alts out;
      for (const FuncDef& f : funcs_) {
        // Functions are told apart by name and number of parameters, not by types, so each
        // overload that fits adds its alternatives. The equal count also keeps the indexes in
        // evalBody within args.
        if (f.name == name && f.params.size() == args.size()) addAll(out, evalBody(f, args, ctx, depth));
      }
      return out.empty() ? hole() : out;
    }
    if (is(next, ".") && next + 4 == r.end && is(next + 1, "message") && is(next + 2, "(") && is(next + 3, ")")) {
      // The text of x.message() is taken to be whatever x was made from.
      return resolveName(name, ctx, depth);
    }
    if ((is(next, ".") || is(next, "->")) && next + 2 == r.end && t_[next + 1].kind == Kind::Ident) {
      // The type of the object is not known here, so any struct with a field of this name
      // contributes.
      return memberValues(t_[next + 1].text, depth);
    }
    return hole();
  }

  // The words a helper builds from its body: its string literals and its
  // parameters (bound to this call's arguments), in the order they appear;
  // numbers made with std::to_string become holes.
  Alts evalBody(const FuncDef& f, const std::vector<Range>& args, Ctx caller, int depth) {
    const Binding bind{&f, args, caller};
    // Control flow plays no part. A body that returns "bad " + what + ", got " +
    // std::to_string(n), called with "size" for what, gives "bad size, got %v".
    Alts out{{}};
    for (std::size_t i = f.body.begin; i < f.body.end; ++i) {
      const Token& tok = t_[i];
      if (tok.kind == Kind::String) {
        out = product(out, literal(tok.text));
      } else if (tok.kind == Kind::Ident && tok.text == "to_string" && is(i + 1, "(")) {
        out = product(out, hole());
        // Skips the argument of to_string, or a parameter inside it would be added after the hole.
        i = match_[i + 1];
      } else if (tok.kind == Kind::Ident && !is(i + 1, ".") && !is(i + 1, "->") && !is(i + 1, "(") &&
                 !(i > 0 && (is(i - 1, ".") || is(i - 1, "->")))) {
        const auto p = std::find(f.params.begin(), f.params.end(), tok.text);
        if (p != f.params.end()) {
          // The argument was written at the call, so its names are looked up there and not in the
          // helper.
          out = product(out, evalExpr(args[static_cast<std::size_t>(p - f.params.begin())], caller, depth + 1));
        }
      }
    }
    return out;
  }

  Alts resolveName(const std::string& name, Ctx ctx, int depth) {
    if (ctx.bind != nullptr) {
      const auto& params = ctx.bind->fn->params;
      const auto p = std::find(params.begin(), params.end(), name);
      if (p != params.end()) {
        return evalExpr(ctx.bind->args[static_cast<std::size_t>(p - params.begin())], ctx.bind->caller, depth + 1);
      }
    }
    // A local "T name = init;" before the use, in the enclosing functions.
    for (const FuncDef* f = innermost(ctx.pos); f != nullptr; f = enclosingOf(*f)) {
      // Walks backwards from the use, so the nearest earlier definition wins over one further up.
      // If there is none, the parameters of this function come next, then the functions around it
      // and last the constants.
      for (std::size_t i = ctx.pos; i-- > f->body.begin;) {
        if (t_[i].kind == Kind::Ident && t_[i].text == name && i > 0 && typeLike(i - 1) && is(i + 1, "=")) {
          std::size_t end = i + 2;
          while (end < f->body.end && !is(end, ";") && !is(end, ",")) {
            if (t_[end].kind == Kind::Punct && (t_[end].text == "(" || t_[end].text == "{") && match_[end] > end) {
              end = match_[end];
            }
            ++end;
          }
          // Evaluated from the place of the definition: the next search starts before it and
          // cannot find the same definition again.
          return evalExpr({i + 2, end}, Ctx{i, nullptr}, depth + 1);
        }
      }
      // A parameter: whatever every caller passes.
      const auto p = std::find(f->params.begin(), f->params.end(), name);
      // The value is not known inside the function, so each matching call adds an alternative.
      if (p != f->params.end()) return fromCallers(*f, static_cast<std::size_t>(p - f->params.begin()), depth);
    }
    const auto [first, end] = constants_.equal_range(name);
    Alts out;
    for (auto it = first; it != end; ++it) addAll(out, evalExpr(it->second, Ctx{it->second.begin, nullptr}, depth + 1));
    return out.empty() ? hole() : out;
  }

  const FuncDef* enclosingOf(const FuncDef& f) const {
    const FuncDef* best = nullptr;
    for (const FuncDef& g : funcs_) {
      // Only a body that starts earlier and reaches at least as far encloses f; the smallest of
      // these is the next step outwards for resolveName.
      if (&g != &f && g.body.begin < f.body.begin && f.body.end <= g.body.end &&
          (best == nullptr || g.body.end - g.body.begin < best->body.end - best->body.begin)) {
        best = &g;
      }
    }
    return best;
  }

  Alts fromCallers(const FuncDef& f, std::size_t index, int depth) {
    Alts out;
    for (std::size_t i = 0; i + 1 < t_.size(); ++i) {
      if (!isCall(i, f.name)) continue;
      const std::vector<Range> args = callArgs(i + 1);
      // Another number of arguments means an overload, or a call that leaves defaults out, and the
      // index might not exist.
      if (args.size() != f.params.size()) continue;
      addAll(out, evalExpr(args[index], Ctx{i, nullptr}, depth + 1));
    }
    return out.empty() ? hole() : out;
  }

  // The values given to member `field` by the brace initialisers of every
  // struct that has it: "S name{...}" and "S{...}".
  Alts memberValues(const std::string& field, int depth) {
    Alts out;
    for (const StructDef& s : structs_) {
      const auto f = std::find(s.fields.begin(), s.fields.end(), field);
      if (f == s.fields.end()) continue;
      const auto index = static_cast<std::size_t>(f - s.fields.begin());
      for (std::size_t i = 0; i + 1 < t_.size(); ++i) {
        // Passes over the definition of the struct, whose braces hold members and not values.
        if (t_[i].kind != Kind::Ident || t_[i].text != s.name || (i > 0 && (is(i - 1, "struct") || is(i - 1, "class")))) {
          continue;
        }
        std::size_t open = i + 1;
        if (t_[open].kind == Kind::Ident) ++open;
        if (!is(open, "{") || match_[open] <= open) continue;
        const std::vector<Range> args = callArgs(open);
        // An initialiser may stop before this field; it then says nothing about the value.
        if (index < args.size()) addAll(out, evalExpr(args[index], Ctx{open, nullptr}, depth + 1));
      }
    }
    return out.empty() ? hole() : out;
  }

  std::string spell(Range r) const {
    std::string out;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      // A blank goes only between two identifiers, which would otherwise run together. The
      // previous token exists because out is not empty.
      if (!out.empty() && t_[i].kind == Kind::Ident && t_[i - 1].kind == Kind::Ident) out += ' ';
      out += t_[i].kind == Kind::String ? "\"" + t_[i].text + "\"" : t_[i].text;
    }
    return out;
  }

  // A reference: the vector and the files it points to have to outlive the scanner.
  const std::vector<const SourceFile*>& files_;
  std::vector<Token> t_;
  std::vector<std::size_t> match_;
  std::vector<FuncDef> funcs_;
  std::set<std::size_t> nameAt_;  // token positions of function names at their definitions
  std::vector<StructDef> structs_;
  std::multimap<std::string, Range> constants_;
};

// Matches pieces[k...] against doc[i...], ending at a closing quote.
bool matchFrom(const std::vector<Piece>& pieces, std::size_t k, std::string_view doc, std::size_t i) {
  // The closing quote has to follow at once, so a quoted text that merely begins with the message
  // does not match.
  if (k == pieces.size()) return i < doc.size() && doc[i] == '"';
  const Piece& p = pieces[k];
  if (!p.hole) return doc.compare(i, p.text.size(), p.text) == 0 && matchFrom(pieces, k + 1, doc, i + p.text.size());
  // A hole stands for at least one character and crosses neither a quote nor a line end. The
  // shortest stretch is tried first and lengthened until the rest fits: for "size %v too big"
  // against "size 10 too big", taking "1" fails and "10" succeeds.
  for (std::size_t j = i; j < doc.size() && doc[j] != '"' && doc[j] != '\n'; ++j) {
    if (matchFrom(pieces, k + 1, doc, j + 1)) return true;
  }
  return false;
}

}  // namespace

std::string Message::display() const {
  std::string out;
  // The result also serves scan as the key by which repeated messages are recognised.
  for (const Piece& p : pieces) out += p.hole ? "%v" : p.text;
  return out;
}

ScanResult scanMessages(const std::vector<SourceFile>& callers, const std::vector<SourceFile>& context) {
  std::vector<const SourceFile*> files;
  // Callers have to go in first, because scan tells them from the context by their index alone.
  for (const SourceFile& f : callers) files.push_back(&f);
  for (const SourceFile& f : context) files.push_back(&f);
  Scanner scanner(files);
  return scanner.scan(callers.size());
}

bool documented(const Message& m, std::string_view doc) {
  // Each quote is tried as an opening one, closing quotes included, so quotes in the document need
  // not be paired up.
  for (std::size_t i = doc.find('"'); i != std::string_view::npos; i = doc.find('"', i + 1)) {
    if (matchFrom(m.pieces, 0, doc, i + 1)) return true;
  }
  return false;
}

}  // namespace markforge::docs
