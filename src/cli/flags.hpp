// Typed flags of one command and the reading of a command line against them.
//
// A flag is bound to a variable that belongs to its command: the definition
// stores the default there, parsing stores the given value. Reading rules:
//   --name value, --name=value, -n value, -nvalue, -n=value for text and
//   numbers (the next word is the value even when it begins with a dash);
//   --flag, -f alone set a boolean to true, --flag=false, -f=false set a
//   value; one-letter booleans combine (-ab); "--" ends the flags; "-" alone
//   and other words are positional arguments, wherever they stand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace vantler::cli {

enum class FlagType { kText, kInt64, kDouble, kBool };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: no one-letter form
  FlagType type = FlagType::kText;
  std::string usage;
  std::string default_text;  // the default as help shows it ("1", "true", "tts-1")
  std::variant<std::string*, int64_t*, double*, bool*> target;
  bool changed = false;

  // The default is the type's zero value (empty, 0, false): help adds no note.
  bool DefaultIsZero() const;
};

class FlagSet {
 public:
  void Text(std::string* target, std::string name, char shorthand, std::string default_value,
            std::string usage);
  void Int64(int64_t* target, std::string name, char shorthand, int64_t default_value,
             std::string usage);
  void Double(double* target, std::string name, char shorthand, double default_value,
              std::string usage);
  void Bool(bool* target, std::string name, char shorthand, bool default_value, std::string usage);

  const Flag* Lookup(std::string_view name) const;
  const Flag* LookupShorthand(char shorthand) const;
  bool empty() const { return flags_.empty(); }
  const std::vector<Flag>& all() const { return flags_; }

  // Reads `args`, storing flag values; gives the positional arguments in
  // their order, or the fault's text.
  core::Result<std::vector<std::string>> Parse(const std::vector<std::string>& args);

  // The help lines: one per flag, sorted by name, aligned on one column.
  std::string Usages() const;

 private:
  Flag& Add(Flag flag);
  Flag* Find(std::string_view name);
  Flag* FindShorthand(char shorthand);
  core::Status Set(Flag& flag, const std::string& value);
  core::Status ParseLong(const std::string& word, const std::vector<std::string>& args,
                         size_t& next);
  core::Status ParseShorts(const std::string& word, const std::vector<std::string>& args,
                           size_t& next);

  std::vector<Flag> flags_;
};

// The type as help shows it after the flag: "string", "int", "float", or
// nothing for a boolean.
std::string FlagTypeName(FlagType type);

// A word that is a flag taking no value by itself (a boolean), as the command
// finder needs to know: "--name" or "-x".
bool IsBoolFlagWord(const FlagSet& flags, std::string_view word);

}  // namespace vantler::cli
