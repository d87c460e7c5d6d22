// The completion scripts and the completion query.
#include "cli/completion.hpp"

#include <algorithm>
#include <cctype>

namespace vantler::cli {
namespace {

// Replaces every "@PROGRAM@" and "@FUNCTION@" of a script template.
std::string Fill(std::string script, const std::string& program) {
  // Shell function names allow fewer characters than program names, so anything but letters,
  // digits and underscores becomes an underscore: "my-tool" gives "__my_tool_complete".
  std::string function = "__" + program + "_complete";
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 0x7F.
  std::replace_if(
      function.begin(), function.end(),
      [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_'); }, '_');
  // The list copies `function`, so the clean-up above must come first.
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"@PROGRAM@", program}, {"@FUNCTION@", function}}) {
    // The search goes on behind the inserted text, so a value that contains the key itself can't
    // make the loop endless.
    for (size_t at = script.find(key); at != std::string::npos;
         at = script.find(key, at + value.size())) {
      script.replace(at, key.size(), value);
    }
  }
  return script;
}

// The slice takes COMP_CWORD words from index 1, so the word under the cursor is included. The
// directive is what follows the last colon of the output, which is why the query must print it
// last. Text after a tab is cut off, since COMPREPLY takes bare values. If the query fails, the
// function offers nothing.
constexpr const char* kBashScript = R"(# bash completion for @PROGRAM@
# Load it with:  source <(@PROGRAM@ completion bash)
@FUNCTION@() {
    local out directive line
    out=$("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null) || return 0
    directive=${out##*:}
    COMPREPLY=()
    while IFS= read -r line; do
        case $line in
            :* | '') ;;
            *) COMPREPLY+=("${line%%$'\t'*}") ;;
        esac
    done <<<"$out"
    if [[ ${#COMPREPLY[@]} -eq 0 && $directive == 0 ]]; then
        compopt -o default 2>/dev/null
    fi
    return 0
}
complete -F @FUNCTION@ @PROGRAM@
)";

// The last output line is the directive and the lines before it are candidates. Colons within a
// value are escaped because _describe splits value and description at a colon. The closing test
// covers two ways of loading: autoloaded from a file named _@PROGRAM@, the function runs at once;
// sourced, it is registered with compdef.
constexpr const char* kZshScript = R"(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
# Load it with:  source <(@PROGRAM@ completion zsh)
@FUNCTION@() {
    local -a lines candidates
    local line value description directive
    lines=("${(@f)$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    directive=${lines[-1]#:}
    for line in "${(@)lines[1,-2]}"; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        description=""
        [[ $line == *$'\t'* ]] && description=${line#*$'\t'}
        candidates+=("${value//:/\\:}${description:+:$description}")
    done
    if (( ${#candidates} )); then
        _describe -t values '@PROGRAM@' candidates
    elif [[ $directive == 0 ]]; then
        _files
    fi
}
if [[ ${funcstack[1]} == _@PROGRAM@ ]]; then
    @FUNCTION@ "$@"
else
    compdef @FUNCTION@ @PROGRAM@
fi
)";

// Candidate lines are printed unchanged, since fish itself reads "value<TAB>description". The -f
// option turns off fish's own file completion, so the function calls __fish_complete_path when the
// directive is 0 and there are no candidates.
constexpr const char* kFishScript = R"(# fish completion for @PROGRAM@
# Load it with:  @PROGRAM@ completion fish | source
function @FUNCTION@
    set -l args (commandline -opc)
    set -l program $args[1]
    set -e args[1]
    set -l current (commandline -ct)
    set -l lines ($program __complete $args "$current" 2>/dev/null)
    set -l directive (string replace -r '^:' '' -- $lines[-1])
    set -e lines[-1]
    if test (count $lines) -eq 0; and test "$directive" = 0
        __fish_complete_path "$current"
        return
    end
    printf '%s\n' $lines
end
complete -c @PROGRAM@ -f -a '(@FUNCTION@)'
)";

std::unique_ptr<Command> NewShellCommand(const std::string& program, const std::string& shell,
                                         const std::string& how_to_load,
                                         std::string (*script)(const std::string&)) {
  auto command = std::make_unique<Command>(
      shell, "Generate the autocompletion script for " + shell,
      "Generate the autocompletion script for the " + shell + " shell.\n\n" +
          "To load completions in your current shell session:\n\n\t" + how_to_load + "\n");
  command->arg_rule = ArgRule::kNone;
  // `program` is captured by value because the parameter is a reference that may be gone when the
  // action runs. The script text is built only then.
  command->action = [program, script](Command&, const std::vector<std::string>&, Io& io) {
    io.out.Write(script(program));
    return core::Status();
  };
  return command;
}

// A flag word that takes its value from the next word: "--name" or "-x"
// (also at the end of combined letters "-abx") of a flag that is not a
// boolean.
bool ExpectsValue(const FlagSet& flags, const std::string& word) {
  // "--model=x" already carries its value, and a lone "-" or a plain word is no flag, so the next
  // word is not a value for them.
  if (word.find('=') != std::string::npos || word.size() < 2 || word[0] != '-') return false;
  if (word[1] == '-') {
    const Flag* flag = flags.Lookup(std::string_view(word).substr(2));
    return flag != nullptr && flag->type != FlagType::kBool;
  }
  // Reads the letters up to the first one that takes a value. For video, "-wd" passes the boolean
  // w and ends at d, so the next word is the value; in "-d5" the rest of the word is the value, so
  // the answer is false.
  for (size_t i = 1; i < word.size(); ++i) {
    const Flag* flag = flags.LookupShorthand(word[i]);
    if (flag == nullptr) return false;
    if (flag->type != FlagType::kBool) return i + 1 == word.size();
  }
  return false;
}

// Flags of `command` whose long ("--name") or one-letter ("-x") form
// begins with `current`, long forms first.
std::string FlagCandidates(const Command& command, const std::string& current) {
  // Sorting pointers gives an order by name without disturbing the order in which the command
  // keeps its flags.
  std::vector<const Flag*> sorted;
  for (const Flag& flag : command.flags().all()) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* flag : sorted) {
    const std::string value = "--" + flag->name;
    // "-" matches both forms, "--m" only long ones. "-m" finds no long form, as their second
    // character is a dash.
    if (value.starts_with(current)) out += value + "\t" + flag->usage + "\n";
  }
  for (const Flag* flag : sorted) {
    if (flag->shorthand == 0) continue;
    const std::string value = std::string("-") + flag->shorthand;
    if (value.starts_with(current)) out += value + "\t" + flag->usage + "\n";
  }
  return out;
}

std::string SubcommandCandidates(const Command& command, const std::string& current) {
  std::string out;
  for (const auto& child : command.children()) {
    // The help command is let through by its own test, so it is offered even if IsAvailable is
    // false for it.
    if (!child->IsAvailable() && !child->IsHelpCommand()) continue;
    const std::string name = child->Name();
    if (name.starts_with(current)) out += name + "\t" + child->short_text + "\n";
  }
  return out;
}

// Looks only at the first character of each word; empty words don't count.
bool HasPositional(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& w) { return !w.empty() && w[0] != '-'; });
}

// Candidates for the word under the cursor, and whether file names may
// stand in when there are none.
struct Completion {
  // Complete lines, each ending in a newline, so that the directive printed after them starts its
  // own line.
  std::string candidates;
  bool files = false;
};

// The order of the tests matters: a pending flag value comes first, then flag names, then
// subcommands, then files. For {"draw", "--qu"} the words before the cursor select draw, and
// "--quality" is offered.
Completion Complete(Command& root, const std::vector<std::string>& words) {
  const std::string current = words.empty() ? std::string() : words.back();
  // The empty case is handled apart because end() - 1 is undefined on an empty vector.
  const std::vector<std::string> before(words.begin(),
                                        words.empty() ? words.end() : words.end() - 1);
  FindResult found = FindCommand(root, before);
  // Words that lead to no command give neither candidates nor file names, so the shell gets ":1".
  if (found.fault) return {};
  Command& command = *found.command;
  // Must come before the flag lookups, so that the added flags are known here as they are when Run
  // parses a real command line.
  command.AddDefaultFlags();
  // After `draw -o` the next word is a value, so file names are offered whatever it starts with.
  if (!found.args.empty() && ExpectsValue(command.flags(), found.args.back())) {
    return {.candidates = {}, .files = true};
  }
  if (current.starts_with("-")) return {.candidates = FlagCandidates(command, current)};
  // The words after help name a path in the tree, looked up again from the root: `help completion
  // b` resolves completion and offers bash.
  if (command.IsHelpCommand()) {
    FindResult topic = FindCommand(root, found.args);
    if (topic.fault) return {};
    return {.candidates = SubcommandCandidates(*topic.command, current)};
  }
  if (!command.children().empty()) {
    // A plain word left over here was not taken as a subcommand, so no subcommand name can follow
    // it.
    if (HasPositional(found.args)) return {};
    return {.candidates = SubcommandCandidates(command, current)};
  }
  return {.candidates = {}, .files = command.Runnable()};
}

}  // namespace

std::string BashCompletionScript(const std::string& program) { return Fill(kBashScript, program); }
std::string ZshCompletionScript(const std::string& program) { return Fill(kZshScript, program); }
std::string FishCompletionScript(const std::string& program) { return Fill(kFishScript, program); }

// The command gets no action of its own; the work is in its three children, which differ only in
// their loading hint and script function.
std::unique_ptr<Command> NewCompletionCommand(const std::string& program) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + program +
          " for the specified shell.\nSee each sub-command's help for details on how to use "
          "the generated script.\n");
  completion->arg_rule = ArgRule::kNone;
  completion->AddCommand(NewShellCommand(
      program, "bash", "source <(" + program + " completion bash)", BashCompletionScript));
  completion->AddCommand(NewShellCommand(program, "zsh", "source <(" + program + " completion zsh)",
                                         ZshCompletionScript));
  completion->AddCommand(NewShellCommand(program, "fish", program + " completion fish | source",
                                         FishCompletionScript));
  return completion;
}

std::unique_ptr<Command> NewCompleteQueryCommand() {
  auto query = std::make_unique<Command>(std::string(kCompleteQueryCommand) + " [words...]",
                                         "Complete the word under the cursor");
  query->hidden = true;
  // The words belong to another command line and are often incomplete. Parsed as this command's
  // own flags, a half-typed "--qu" would be reported as a fault, and "--help" would print help
  // instead of candidates.
  query->disable_flag_parsing = true;
  query->action = [](Command& self, const std::vector<std::string>& args, Io& io) {
    // The query is part of the tree it completes, so it finds the root through itself. Execute has
    // added the default commands by then, so help and completion are offered too.
    const Completion completion = Complete(self.Root(), args);
    io.out.Write(completion.candidates);
    // Written last, since the scripts read the directive from the final line. Finding no candidate
    // is still a success; the bash script discards the output of a failed query.
    io.out.Write(completion.files ? ":0\n" : ":1\n");
    return core::Status();
  };
  return query;
}

}  // namespace vantler::cli
