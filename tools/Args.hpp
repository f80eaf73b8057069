#pragma once
// A small command-line parser: options of the form --name, --name VALUE and
// --name=VALUE, mixed freely with positional arguments.
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmm {

/** A mistake in the command line; exit code 2. */
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct KnownOption {
    std::string name;  ///< without the leading dashes
    bool takesValue;
};

class CommandLine {
public:
    std::vector<std::string> positional;

    bool has(const std::string& name) const;
    std::optional<std::string> text(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback) const;
    /** The option as a number in [min, max], or `fallback` when absent. */
    double number(const std::string& name, double fallback, double min, double max) const;
    std::optional<double> number(const std::string& name, double min, double max) const;
    std::size_t count(const std::string& name, std::size_t fallback, std::size_t min,
                      std::size_t max) const;

private:
    friend CommandLine parseCommandLine(const std::vector<std::string>&,
                                        const std::vector<KnownOption>&);
    std::map<std::string, std::string> values;
};

/** Throws `UsageError` for an unknown option or a missing value. */
CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const std::vector<KnownOption>& known);

}  // namespace vmm
