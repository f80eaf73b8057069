// The library's exceptions become the package's: the class is chosen by the
// identifier in vennetmultimedia.errors, which is where Python code looks.
#include <vennet/Exceptions.hpp>

#include "Bindings.hpp"

namespace vmmpy {

void bindErrors(py::module_&) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vennet::multimedia::Exception& e) {
            try {
                py::object error = py::module_::import("vennetmultimedia.errors")
                                       .attr("_from_library")(e.name(), e.what(), e.detail());
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            } catch (py::error_already_set& failed) {
                // The errors module itself failed: its error says why.
                failed.restore();
            }
        }
    });
}

}  // namespace vmmpy
