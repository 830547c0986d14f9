// The _qel_radiz extension module: multi-phase initialisation with one
// execution step. The classes and functions are added by that step.
#include <Python.h>

namespace {

int qel_radiz_exec(PyObject* module) {
  PyObject* all = PyList_New(0);
  if (all == nullptr) return -1;
  if (PyModule_AddObject(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot qel_radiz_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(qel_radiz_exec)},
    {0, nullptr},
};

PyModuleDef qel_radiz_module = {
    PyModuleDef_HEAD_INIT,
    "_qel_radiz",
    "Client of the Qel team mailbox daemon for agents hosted in Python.",
    0,
    nullptr,
    qel_radiz_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__qel_radiz() {
  return PyModuleDef_Init(&qel_radiz_module);
}
