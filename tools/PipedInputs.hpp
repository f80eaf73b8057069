#pragma once
// Inputs given as pipes (/dev/stdin, a FIFO). A command asks the library
// about one input several times (its audio, its video, then a reader), and
// each would read the pipe again, while a pipe gives its bytes once: the
// pipe is copied once, at the start, into a private temporary file whose
// name the library calls receive instead. What the tool prints keeps the
// name the user gave.
#include <map>
#include <string>
#include <vector>

#include <tolv/spool.hpp>

namespace vmm {

class PipedInputs {
public:
    /**
     * Copies each of `paths` that names a pipe; throws FileError naming it
     * and the cause when a copy cannot be made. The copies go with this.
     */
    explicit PipedInputs(const std::vector<std::string>& paths);
    ~PipedInputs();
    PipedInputs(const PipedInputs&) = delete;
    PipedInputs& operator=(const PipedInputs&) = delete;
};

/** The name under which the library opens input `path`: its copy when it is a pipe, else itself. */
std::u16string inputName(const std::string& path);
/** `text` with the copies' names replaced by the names the user gave. */
std::string asGiven(std::string text);

}  // namespace vmm
