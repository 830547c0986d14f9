// The classes whose data and getters come with the read and list side of the
// session: published now under their names and documentation, not
// instantiable, holding nothing yet.
#include "python/class_registry.hpp"

namespace qel::python {
namespace {

PyType_Slot message_slots[] = {{Py_tp_doc, const_cast<char*>("")}, {0, nullptr}};
PyType_Slot read_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed projection of the canonical mailbox read outcome.")}, {0, nullptr}};
PyType_Slot list_row_slots[] = {
    {Py_tp_doc, const_cast<char*>("One typed row in a bounded native mailbox list result.")}, {0, nullptr}};
PyType_Slot list_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed, bounded projection of the canonical mailbox list outcome.")}, {0, nullptr}};
PyType_Slot tool_error_slots[] = {
    {Py_tp_doc, const_cast<char*>("Structured native-tool error data used by Python adapters' failure envelope.")},
    {0, nullptr}};

}  // namespace

PyType_Spec kPyMessageSpec = {"_qel_radiz.PyMessage", 0, 0, kClassFlagsWithoutConstructor, message_slots};
PyType_Spec kQelReadResultSpec = {"_qel_radiz.QelReadResult", 0, 0, kClassFlagsWithoutConstructor, read_result_slots};
PyType_Spec kQelListRowSpec = {"_qel_radiz.QelListRow", 0, 0, kClassFlagsWithoutConstructor, list_row_slots};
PyType_Spec kQelListResultSpec = {"_qel_radiz.QelListResult", 0, 0, kClassFlagsWithoutConstructor, list_result_slots};
PyType_Spec kQelToolErrorSpec = {"_qel_radiz.QelToolError", 0, 0, kClassFlagsWithoutConstructor, tool_error_slots};

}  // namespace qel::python
