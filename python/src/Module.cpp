// The extension module: the library's readers, writers and media query, as
// the pure-Python package above it uses them.
#include <cstring>
#include <memory>

#include <vennet/ModuleInfo.hpp>

#include "Bindings.hpp"

namespace vmmpy {

std::u16string fileName(const py::object& path) {
    py::object text = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(text)) throw py::type_error("file names are str, not bytes");
    // surrogatepass keeps names that the file system gave us undecodable.
    py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
    if (!encoded) throw py::error_already_set();
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &bytes, &length) != 0) throw py::error_already_set();
    std::u16string name(static_cast<std::size_t>(length) / 2, u'\0');
    std::memcpy(name.data(), bytes, name.size() * 2);
    return name;
}

py::array adoptBuffer(const py::dtype& type, std::vector<py::ssize_t> shape,
                      std::vector<py::ssize_t> strides, unsigned char* data) {
    std::unique_ptr<unsigned char[]> owned(data);
    py::capsule owner(data, [](void* p) { delete[] static_cast<unsigned char*>(p); });
    owned.release();
    return py::array(type, std::move(shape), std::move(strides), data, owner);
}

}  // namespace vmmpy

PYBIND11_MODULE(_vennet, m) {
    m.doc() = "The vennetmultimedia library's readers and writers (use the package, not this module)";
    m.attr("library_version") = vennetmultimedia_version;
    vmmpy::bindErrors(m);
    vmmpy::bindAudio(m);
    vmmpy::bindVideo(m);
}
