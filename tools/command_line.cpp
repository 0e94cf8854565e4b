/*
 * Wraps a CLI11 application so that one set of declarations drives parsing, help and usage errors.
 * TQvtCommand::Execute passes the arguments to Parse, which gives back an exit code when there is
 * nothing left to run, or no value, and then Run starts with the bound variables filled in.
 * Failures come out of FApp.parse as exceptions; ProblemOf rewords them by exception type and
 * message text, and Usage prints the result with the Synopsis line. Options must be declared
 * before Parse is called.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>

namespace qvt::tools {
namespace {

// The name an option is known by in messages: its first long name, else its
// first short name, else its positional name.
std::string DisplayName(const CLI::Option& Option) {
  if (!Option.get_lnames().empty()) return "--" + Option.get_lnames().front();
  if (!Option.get_snames().empty()) return "-" + Option.get_snames().front();
  return Option.get_name(true, false);
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

}  // namespace

// FName and FSummary are declared before FApp in the class, so they are already built when FApp's
// initializer reads them; reordering the members would break this. The policy is set on the option
// defaults, so it reaches only options added afterwards.
TCommandLine::TCommandLine(std::string Name, std::string Summary)
    : FName(std::move(Name)), FSummary(std::move(Summary)), FApp(FSummary, "qvt " + FName) {
  // A repeated option takes its last value, as the tool always did.
  FApp.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* TCommandLine::AddPositional(const std::string& Name, std::string& Value,
                                         const std::string& Description) {
  return FApp.add_option(Name, Value, Description)->required();
}

// Value is captured by reference and written during parsing, so it must outlive this object's last
// Parse.
CLI::Option* TCommandLine::AddNumber(const std::string& Name, int64_t& Value, int64_t Min,
                                     int64_t Max, const std::string& Description) {
  CLI::Option* option = FApp.add_option_function<std::string>(
      Name,
      [&Value](const std::string& Text) {
        // The result needs no test here: CLI11 runs the check below on the same text before this
        // callback.
        std::from_chars(Text.data(), Text.data() + Text.size(), Value);
      },
      Description);
  // The default shown in the help is the content of Value at this moment, so the caller sets it
  // before declaring the option.
  option->type_name("N")->default_str(std::to_string(Value));
  option->check(CLI::Validator(
      [Min, Max](std::string& Text) -> std::string {
        int64_t v = 0;
        const char* end = Text.data() + Text.size();
        const auto [ptr, ec] = std::from_chars(Text.data(), end, v);
        // For "12x" from_chars succeeds but stops at the "x", so ptr != end refuses it; a number
        // too large for int64_t is refused through ec.
        if (ec == std::errc() && ptr == end && !Text.empty() && v >= Min && v <= Max) return "";
        return "must be a number from " + std::to_string(Min) + " to " + std::to_string(Max) +
               ", not '" + Text + "'";
      },
      "", "range"));
  return option;
}

void TCommandLine::SetMissingValueText(const std::string& Option, std::string Text) {
  FMissingValue[Option] = std::move(Text);
}

std::string TCommandLine::Synopsis() const {
  std::string text;
  auto add = [&text](const std::string& Part) {
    if (!text.empty()) text += ' ';
    text += Part;
  };
  const std::vector<const CLI::Option*> options =
      FApp.get_options([](const CLI::Option* o) { return o->get_positional(); });
  for (const CLI::Option* o : options) add(o->get_name(true, false));
  for (const CLI::Option* o :
       FApp.get_options([](const CLI::Option* o) { return !o->get_positional(); })) {
    // The help option exists in every CLI11 app and would only lengthen the usage line.
    if (o == FApp.get_help_ptr()) continue;
    std::string part = DisplayName(*o);
    if (!o->get_type_name().empty()) part += " " + o->get_type_name();
    add(o->get_required() ? part : "[" + part + "]");
  }
  return text;
}

std::string TCommandLine::ProblemOf(const CLI::ParseError& Error, const std::string& Text) {
  if (dynamic_cast<const CLI::RequiredError*>(&Error) != nullptr) {
    // "FILE is required": a positional; "--csv is required": an option.
    const std::string name = Text.substr(0, Text.find(' '));
    // "--csv is required" keeps its name as it stands, while "FILE is required" becomes "no file
    // named".
    if (!name.empty() && name[0] == '-') return name + " is required";
    return "no " + Lower(name) + " named";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&Error) != nullptr) {
    const std::vector<std::string> extra = FApp.remaining();
    if (extra.empty()) return Text;
    const std::string& first = extra.front();
    // A lone "-" is not taken for an option; it falls through to the messages for surplus
    // arguments.
    if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
    const auto positionals =
        FApp.get_options([](const CLI::Option* o) { return o->get_positional(); });
    if (positionals.size() == 1)
      return "more than one " + Lower(positionals.front()->get_name(true, false)) + " named";
    return "unexpected argument '" + first + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&Error) != nullptr ||
      dynamic_cast<const CLI::ValidationError*>(&Error) != nullptr) {
    // "--x: 1 required N missing" / "--x: must be ...".
    const size_t colon = Text.find(": ");
    if (colon != std::string::npos) {
      const std::string name = Text.substr(0, colon);
      if (dynamic_cast<const CLI::ValidationError*>(&Error) != nullptr)
        return name + " " + Text.substr(colon + 2);
      if (Text.find(" missing", colon) != std::string::npos) {
        // The key is the text before the colon, so a hint is found only if it was registered under
        // the name CLI11 prints.
        const auto hint = FMissingValue.find(name);
        return hint != FMissingValue.end() ? hint->second : name + " needs a value";
      }
    }
  }
  return Text;
}

std::optional<int> TCommandLine::Parse(const CommandArgs& Args, std::ostream& Out,
                                       std::ostream& Err) {
  // CLI11's vector overload takes its arguments from the back, so they are handed over in reverse.
  std::vector<std::string> reversed(Args.rbegin(), Args.rend());
  try {
    FApp.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    Out << FApp.help();
    return kExitSuccess;
  } catch (const CLI::CallForAllHelp&) {
    Out << FApp.help("", CLI::AppFormatMode::All);
    return kExitSuccess;
  } catch (const CLI::ParseError& e) {
    return Usage(Err, ProblemOf(e, e.what()));
  }
  return std::nullopt;
}

int TCommandLine::Usage(std::ostream& Err, const std::string& Problem) const {
  Err << "qvt " << FName << ": " << Problem << "\n"
      << "usage: qvt " << FName << " " << Synopsis() << "\n";
  return kExitUsage;
}

int TQvtCommand::Execute(const CommandArgs& Args, std::ostream& Out, std::ostream& Err) {
  // The test is whether a code is present, not whether it is nonzero: help returns kExitSuccess
  // and still must not reach Run.
  if (const std::optional<int> code = FLine.Parse(Args, Out, Err)) return *code;
  return Run(Out, Err);
}

}  // namespace qvt::tools
