import os
import sys

# The built module's folder, given by the test command.
_module_dir = os.environ.get("QEL_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, _module_dir)
