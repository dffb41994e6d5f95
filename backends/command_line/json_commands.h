#pragma once
// `trel-ax ax_find`, `text_markers`, `dialog_file` and `prime_electron`: one accessibility
// operation from the command line, without a daemon (no guard, no recording, no cancellation),
// printed as one JSON line. The request is built from flags and, with --stdin, a JSON object on
// standard input; it has the shape of a daemon request's params, so the operations read it as
// they read those.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::backends {

// Reads standard input to its end (or as far as the request may be long).
using StdinReader = std::function<std::string()>;

// The longest standard input a request is read from; a longer one counts as malformed.
inline constexpr size_t CLI_STDIN_MAX_BYTES = size_t{64} << 20;

// Standard input of this process, read until its end; nothing beyond CLI_STDIN_MAX_BYTES + 1.
std::string readProcessStdin();

// "--pid=", "--text=", "--role=", "--limit=", "--visible-only", "--max-chars=", "--op=",
// "--path=", "--filename=", "--budget-ms=" over what "--stdin" brings (an object; anything else,
// and an empty or over-long input, brings nothing). Integer flags take an optional sign and
// decimal digits within 64 bits; any other value leaves the flag out. `readStdin` is called only
// when "--stdin" is among the arguments.
nlohmann::json parseCliJsonOrFlags(const std::vector<std::string>& args,
                                   const StdinReader& readStdin);

enum class CliAxOperation { Find, TextMarkers, DialogFile };

// The line `ax_find`, `text_markers` or `dialog_file` prints: the operation's data, or the
// refusal without accessibility trust (then the arguments are not parsed and standard input is
// not read); "[]" when it cannot be serialised.
std::string cliAxLine(const std::vector<std::string>& args, CliAxOperation operation,
                      const StdinReader& readStdin);
// The line `prime_electron` prints: the application used (the running one `pid` names, else the
// frontmost), whether it is Electron and whether this call primed it.
std::string cliPrimeElectronLine(const std::vector<std::string>& args,
                                 const StdinReader& readStdin);

// The subcommands: their line on standard output.
void runCliAxFind(const std::vector<std::string>& args, CliAxOperation operation);
void runCliPrimeElectron(const std::vector<std::string>& args);

}  // namespace trel::backends
