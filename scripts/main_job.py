"""The main job: load the module and show what it offers."""
import _qel_radiz

print(f"loaded {_qel_radiz.__name__} from {_qel_radiz.__file__}")
print("public names:", ", ".join(_qel_radiz.__all__) or "(none yet)")
