/*
 * Turns the argument list into positional strings and a map from option name to text, then answers
 * typed questions about that map. Parsing checks only that a name is known and that a value is
 * given or absent as it should be; the text becomes a number when a command asks for one, so range
 * errors surface at that call. Complaints are thrown as UsageError and name the option. An option
 * given twice keeps its last value.
 */
#include "Args.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vmm {

namespace {

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

bool CommandLine::has(const std::string& name) const { return values.count(name) != 0; }

std::optional<std::string> CommandLine::text(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::string CommandLine::text(const std::string& name, const std::string& fallback) const {
    return text(name).value_or(fallback);
}

std::optional<double> CommandLine::number(const std::string& name, double min,
                                          double max) const {
    auto value = text(name);
    if (!value) return std::nullopt;
    // strtod does not clear errno on success, so an old ERANGE would otherwise make a good number
    // look out of range.
    errno = 0;
    char* end = nullptr;
    double parsed = std::strtod(value->c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" leaves end at the x. It accepts
    // "inf" and "nan", which isfinite turns away.
    if (value->empty() || *end != '\0' || errno == ERANGE || !std::isfinite(parsed))
        throw UsageError("--" + name + " needs a number, not '" + *value + "'");
    if (parsed < min || parsed > max)
        throw UsageError("--" + name + " must lie between " + shortNumber(min) + " and " +
                         shortNumber(max) + ", not " + *value);
    return parsed;
}

double CommandLine::number(const std::string& name, double fallback, double min,
                           double max) const {
    return number(name, min, max).value_or(fallback);
}

std::size_t CommandLine::count(const std::string& name, std::size_t fallback, std::size_t min,
                               std::size_t max) const {
    // The value passes through double, so "1e2" counts as 100, while 2.5 passes the range check
    // and is refused below.
    auto value = number(name, static_cast<double>(min), static_cast<double>(max));
    if (!value) return fallback;
    if (*value != std::floor(*value))
        throw UsageError("--" + name + " needs a whole number, not " + *text(name));
    return static_cast<std::size_t>(*value);
}

CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const std::vector<KnownOption>& known) {
    CommandLine result;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            // A lone "-" or "-5" is a positional argument, not an option.
            result.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        // The split is at the first '=', so --a=b=c stores "b=c". --a= gives an empty value, which
        // is still a value.
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.erase(eq);
        }
        const KnownOption* found = nullptr;
        for (const auto& option : known)
            if (option.name == name) found = &option;
        if (!found) throw UsageError("unknown option '--" + name + "'");
        if (found->takesValue) {
            if (inlineValue) {
                result.values[name] = *inlineValue;
            } else {
                if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
                // The next argument is taken as it stands, even "-5"; ++i keeps the loop from
                // reading it again.
                result.values[name] = args[++i];
            }
        } else {
            if (inlineValue) throw UsageError("--" + name + " takes no value");
            result.values[name] = "";
        }
    }
    return result;
}

}  // namespace vmm
