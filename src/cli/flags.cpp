// Flag definitions, the command-line reader and the "Flags:" help lines.
#include "cli/flags.hpp"

#include <algorithm>
#include <charconv>

#include "cli/number_parse.hpp"
#include "text/quote.hpp"

namespace vantler::cli {
namespace {

// std::to_chars without a format gives the shortest text that reads back as the same double, so
// 0.0 becomes "0", the spelling DefaultIsZero compares with, and 0.7 stays "0.7". No terminating
// null is written; result.ptr marks the end.
std::string FormatDouble(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The flag as fault texts name it: "-x, --name" or "--name".
std::string DisplayName(const Flag& flag) {
  if (flag.shorthand != 0) return std::string("-") + flag.shorthand + ", --" + flag.name;
  return "--" + flag.name;
}

core::Error FlagFault(std::string text) { return core::Error(std::move(text)); }

}  // namespace

// Compares the stored text, not the bound variable, which parsing may already have changed. It
// relies on the spellings the definition methods store: "0" from std::to_string or FormatDouble,
// "false" from Bool.
bool Flag::DefaultIsZero() const {
  switch (type) {
    case FlagType::kText:
      return default_text.empty();
    case FlagType::kInt64:
    case FlagType::kDouble:
      return default_text == "0";
    case FlagType::kBool:
      return default_text == "false";
  }
  return true;
}

// The reference, like pointers from Lookup and all(), holds only until the next flag is added:
// push_back may move the vector's storage.
Flag& FlagSet::Add(Flag flag) {
  flags_.push_back(std::move(flag));
  return flags_.back();
}

// The target is kept as a raw pointer and written again by Set, so the variable must outlive
// parsing. The default is copied into it before default_value is moved into the flag; the other
// order would store a moved-from string.
void FlagSet::Text(std::string* target, std::string name, char shorthand, std::string default_value,
                   std::string usage) {
  *target = default_value;
  Add({std::move(name), shorthand, FlagType::kText, std::move(usage), std::move(default_value),
       target});
}

void FlagSet::Int64(int64_t* target, std::string name, char shorthand, int64_t default_value,
                    std::string usage) {
  *target = default_value;
  Add({std::move(name), shorthand, FlagType::kInt64, std::move(usage),
       std::to_string(default_value), target});
}

void FlagSet::Double(double* target, std::string name, char shorthand, double default_value,
                     std::string usage) {
  *target = default_value;
  // FormatDouble rather than std::to_string, which would turn 0.0 into "0.000000"; DefaultIsZero
  // would then miss it and help would show a needless default.
  Add({std::move(name), shorthand, FlagType::kDouble, std::move(usage), FormatDouble(default_value),
       target});
}

void FlagSet::Bool(bool* target, std::string name, char shorthand, bool default_value,
                   std::string usage) {
  *target = default_value;
  Add({std::move(name), shorthand, FlagType::kBool, std::move(usage),
       default_value ? "true" : "false", target});
}

// A linear search in definition order; if two flags share a name, the earlier one is found. The
// name must match exactly, without dashes and with the same case.
const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

const Flag* FlagSet::LookupShorthand(char shorthand) const {
  for (const Flag& flag : flags_) {
    // Flags without a short form hold 0 here, so the first test keeps a lookup of the character 0
    // from matching one of them.
    if (flag.shorthand != 0 && flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

// The search itself stays in the const Lookup. Casting const away is valid because this method
// runs on a non-const FlagSet, whose flags are modifiable.
Flag* FlagSet::Find(std::string_view name) { return const_cast<Flag*>(Lookup(name)); }

Flag* FlagSet::FindShorthand(char shorthand) {
  return const_cast<Flag*>(LookupShorthand(shorthand));
}

// Converts the text and stores it through the flag's target. The reader is picked by the pointer
// type held in the variant, not by flag.type, so the two must agree, as the four definition
// methods ensure. A number or boolean is assigned only after it parsed, so a fault leaves the old
// value in place.
core::Status FlagSet::Set(Flag& flag, const std::string& value) {
  core::Status stored;
  struct Store {
    const std::string& value;
    core::Status operator()(std::string* target) const {
      *target = value;
      return {};
    }
    core::Status operator()(int64_t* target) const {
      auto parsed = ParseInt64(value);
      if (!parsed) return core::Fail(parsed.error());
      *target = *parsed;
      return {};
    }
    core::Status operator()(double* target) const {
      auto parsed = ParseDouble(value);
      if (!parsed) return core::Fail(parsed.error());
      *target = *parsed;
      return {};
    }
    core::Status operator()(bool* target) const {
      auto parsed = ParseBool(value);
      if (!parsed) return core::Fail(parsed.error());
      *target = *parsed;
      return {};
    }
  };
  stored = std::visit(Store{value}, flag.target);
  if (!stored) {
    return core::Fail(FlagFault("invalid argument " + text::QuoteLiteral(value) + " for " +
                                text::QuoteLiteral(DisplayName(flag)) +
                                " flag: " + stored.error().text()));
  }
  // Set even when the given value equals the default, so it tells "given on the command line" from
  // "left alone". A failed conversion returns before this line.
  flag.changed = true;
  return {};
}

// Expects a word longer than "--"; Parse handles the bare "--" itself. `next` already points past
// the word and moves once more only if the following word is taken as the value.
core::Status FlagSet::ParseLong(const std::string& word, const std::vector<std::string>& args,
                                size_t& next) {
  std::string_view body = std::string_view(word).substr(2);
  // Refuses "---name" and "--=value". The empty test comes first because body[0] on an empty view
  // is undefined.
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return core::Fail(FlagFault("bad flag syntax: " + word));
  }
  // Splits at the first '=', so "--name=a=b" gives the value "a=b". Without '=', find returns npos
  // and substr takes the whole body as the name.
  const size_t equals = body.find('=');
  const std::string name(body.substr(0, equals));
  Flag* flag = Find(name);
  if (flag == nullptr) return core::Fail(FlagFault("unknown flag: --" + name));
  // An empty value after '=' still counts as given: "--name=" stores an empty text, while a number
  // flag reports a syntax fault.
  if (equals != std::string_view::npos) return Set(*flag, std::string(body.substr(equals + 1)));
  // A boolean does not take the next word: in "--flag false" the flag becomes true and "false" is
  // read as a positional argument. This test must stand before the one that consumes args[next].
  if (flag->type == FlagType::kBool) return Set(*flag, "true");
  if (next < args.size()) return Set(*flag, args[next++]);
  return core::Fail(FlagFault("flag needs an argument: " + word));
}

// "-abc": each letter a flag; a letter whose flag takes a value takes the
// rest of the word (after an optional "="), or else the next word.
core::Status FlagSet::ParseShorts(const std::string& word, const std::vector<std::string>& args,
                                  size_t& next) {
  // `letters` is the unread rest of the word. For "-vn5" with a boolean v, it starts as "vn5",
  // becomes "n5" once v is set, and is emptied when n takes "5".
  std::string_view letters = std::string_view(word).substr(1);
  while (!letters.empty()) {
    const char letter = letters[0];
    Flag* flag = FindShorthand(letter);
    if (flag == nullptr) {
      // The cast keeps a byte above 0x7F from turning negative where char is signed. The text
      // shows the rest from the faulty letter on: an unknown x in "-vx" is reported "in -x".
      return core::Fail(FlagFault(
          "unknown shorthand flag: " + text::QuoteRune(static_cast<unsigned char>(letter)) +
          " in -" + std::string(letters)));
    }
    // Comes before the boolean case so that "-f=false" reaches Set with "false". At least one
    // character must follow the '='; otherwise the branches below handle the word.
    if (letters.size() > 2 && letters[1] == '=') {
      const std::string value(letters.substr(2));
      letters = {};
      if (auto set = Set(*flag, value); !set) return set;
    } else if (flag->type == FlagType::kBool) {
      // Drops just this letter, so the loop goes on with the next flag in the word.
      letters.remove_prefix(1);
      if (auto set = Set(*flag, "true"); !set) return set;
    } else if (letters.size() > 1) {
      // The value is copied before `letters` is cleared, and clearing ends the loop, so characters
      // of the value are not read as further flags.
      const std::string value(letters.substr(1));
      letters = {};
      if (auto set = Set(*flag, value); !set) return set;
    } else if (next < args.size()) {
      letters = {};
      if (auto set = Set(*flag, args[next++]); !set) return set;
    } else {
      return core::Fail(FlagFault(
          "flag needs an argument: " + text::QuoteRune(static_cast<unsigned char>(letter)) +
          " in -" + std::string(letters)));
    }
  }
  return {};
}

// `next` is the one cursor over args, shared with ParseLong and ParseShorts, which advance it past
// a value they consume. Reading stops at the first fault; flags stored by earlier words keep their
// new values.
core::Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next++];
    // An empty word and "-" are positional. The size test also guards the reads of word[0] and
    // word[1].
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    core::Status parsed;
    if (word[1] == '-') {
      if (word.size() == 2) {
        // The "--" itself is dropped and the words after it are copied unread, even those that
        // begin with a dash.
        positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                          args.end());
        break;
      }
      parsed = ParseLong(word, args, next);
    } else {
      parsed = ParseShorts(word, args, next);
    }
    if (!parsed) return core::Fail(parsed.error());
  }
  return positional;
}

// Works in two passes, since the column depends on the longest left part. Pointers are sorted, so
// flags_ keeps its definition order, and lefts[i] belongs to sorted[i].
std::string FlagSet::Usages() const {
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> lefts;
  size_t column = 0;
  for (const Flag* flag : sorted) {
    // Six spaces replace the "  -x, " of a flag with a short form, so the long names line up.
    std::string left = flag->shorthand != 0
                           ? std::string("  -") + flag->shorthand + ", --" + flag->name
                           : "      --" + flag->name;
    const std::string type = FlagTypeName(flag->type);
    if (!type.empty()) left += " " + type;
    // One more than the longest left part, so the unsigned subtraction below cannot wrap. With a
    // longest part of 20 the column is 21: that line gets 3 spaces before its usage, a part of 15
    // gets 8, and both usages start at offset 23.
    column = std::max(column, left.size() + 1);
    lefts.push_back(std::move(left));
  }
  std::string out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Flag& flag = *sorted[i];
    out += lefts[i] + " " + std::string(column - lefts[i].size(), ' ') + " " + flag.usage;
    if (!flag.DefaultIsZero()) {
      out += " (default " +
             (flag.type == FlagType::kText ? text::QuoteLiteral(flag.default_text)
                                           : flag.default_text) +
             ")";
    }
    out += "\n";
  }
  return out;
}

// Looks at the whole word, so "--flag=true" is searched under the name "flag=true", and a group
// such as "-ab" gives false because of its length.
bool IsBoolFlagWord(const FlagSet& flags, std::string_view word) {
  if (word.starts_with("--")) {
    const Flag* flag = flags.Lookup(word.substr(2));
    return flag != nullptr && flag->type == FlagType::kBool;
  }
  if (word.size() == 2 && word[0] == '-') {
    const Flag* flag = flags.LookupShorthand(word[1]);
    return flag != nullptr && flag->type == FlagType::kBool;
  }
  return false;
}

std::string FlagTypeName(FlagType type) {
  switch (type) {
    case FlagType::kText:
      return "string";
    case FlagType::kInt64:
      return "int";
    case FlagType::kDouble:
      return "float";
    case FlagType::kBool:
      return "";
  }
  return "";
}

}  // namespace vantler::cli
