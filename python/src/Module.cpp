// The extension module: the library's readers, writers and media query, as
// the pure-Python package above it uses them.
#include <cstring>
#include <memory>

#include <tolv/filesystem.hpp>
#include <tolv/spool.hpp>
#include <vennet/Exceptions.hpp>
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

namespace {

// A pipe gives its bytes once, and info() asks both devices: the pipe is
// copied once and both ask the copy, removed by close() or at collection.
class PipeCopy {
public:
    explicit PipeCopy(const py::object& path) : given(path) {
        const std::u16string name = fileName(path);
        if (tolv::filesystem::kind_of(name) != tolv::filesystem::file_kind::fifo) return;
        std::string reason;
        bool copied = false;
        {
            py::gil_scoped_release unlocked;
            copied = file.copy(name, tolv::filesystem::detail::extract_extension(name), reason);
        }
        if (!copied) {
            throw vennet::multimedia::Exception("FilePermissionDenied", "The pipe could not be copied to the temporary folder",
                                reason);
        }
    }
    /** The name to ask about: the copy's, else the path as given. */
    py::object path() const {
        if (!file.held()) return given;
        const std::u16string& copy = file.path();
        return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF16(
            reinterpret_cast<const char*>(copy.data()), static_cast<Py_ssize_t>(copy.size() * 2), "surrogatepass",
            nullptr));
    }
    void close() { file.remove(); }

private:
    py::object given;
    tolv::filesystem::spooled_file file;
};

}  // namespace

}  // namespace vmmpy

PYBIND11_MODULE(_vennet, m) {
    m.doc() = "The vennetmultimedia library's readers and writers (use the package, not this module)";
    m.attr("library_version") = vennetmultimedia_version;
    vmmpy::bindErrors(m);
    vmmpy::bindAudio(m);
    vmmpy::bindVideo(m);
    pybind11::class_<vmmpy::PipeCopy>(m, "PipeCopy")
        .def(pybind11::init<const pybind11::object&>(), pybind11::arg("path"))
        .def_property_readonly("path", &vmmpy::PipeCopy::path)
        .def("close", &vmmpy::PipeCopy::close);
}
