import importlib
import sys


def test_module_imports_with_an_all_list():
    module = importlib.import_module("_qel_radiz")
    assert module.__name__ == "_qel_radiz"
    assert module.__file__.endswith("_qel_radiz.abi3.so")
    assert isinstance(module.__all__, list)


def test_import_runs_nothing_else():
    before = {t for t in sys.modules}
    importlib.import_module("_qel_radiz")
    assert {t for t in sys.modules} - before <= {"_qel_radiz"}
