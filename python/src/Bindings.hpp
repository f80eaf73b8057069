#pragma once
// What the binding files share: file names from Python, arrays that own a
// buffer of the library's, and the lock that keeps one object to one call.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vmmpy {

namespace py = pybind11;

/** A str (or path) as the library's UTF-16 file name; lone surrogates pass through. */
std::u16string fileName(const py::object& path);

/**
 * An array over `data` (an array from new[]) that frees it with delete[] when
 * NumPy lets go of it: the buffer is handed over, never copied.
 */
py::array adoptBuffer(const py::dtype& type, std::vector<py::ssize_t> shape,
                      std::vector<py::ssize_t> strides, unsigned char* data);

/**
 * Readers and writers take one caller at a time. Python code may still share
 * an object between threads by mistake; the lock turns that into waiting
 * instead of two threads inside one channel. Taken with the GIL released.
 */
class CallLock {
public:
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex); }

private:
    std::mutex mutex;
};

void bindErrors(py::module_& m);
void bindAudio(py::module_& m);
void bindVideo(py::module_& m);

}  // namespace vmmpy
