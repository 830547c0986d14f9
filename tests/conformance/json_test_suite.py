#!/usr/bin/python3
"""Runs qel_json_check over the JSONTestSuite parsing cases.

Usage: json_test_suite.py QEL_JSON_CHECK TEST_PARSING_DIR

When TEST_PARSING_DIR does not exist the run is skipped (exit 77, the reason
printed), unless QEL_REQUIRE_JSON_TEST_SUITE=1 asks for the suite (CI sets
it), which makes the missing folder a failure.
Every y_ file must be accepted (exit 0) and every n_ file rejected (exit 1).
The i_ files leave the outcome to the implementation; each one is pinned
below with the reason for our outcome. A crash, a hang or any other exit
status fails the case.
"""
import os
import pathlib
import subprocess
import sys

ACCEPT, REJECT = 0, 1
SKIPPED = 77

# i_ case -> (expected exit status, reason)
IMPLEMENTATION_DEFINED = {
    "i_number_double_huge_neg_exp.json": (ACCEPT, "a magnitude below the smallest double reads as zero"),
    "i_number_huge_exp.json": (REJECT, "an exponent beyond 32 bits on a non-zero number is out of range"),
    "i_number_neg_int_huge_exp.json": (REJECT, "-1e+9999 does not fit a double: number out of range"),
    "i_number_pos_double_huge_exp.json": (REJECT, "1.5e+9999 does not fit a double: number out of range"),
    "i_number_real_neg_overflow.json": (REJECT, "-123123e100000 does not fit a double: number out of range"),
    "i_number_real_pos_overflow.json": (REJECT, "123123e100000 does not fit a double: number out of range"),
    "i_number_real_underflow.json": (ACCEPT, "123e-10000000 reads as zero"),
    "i_number_too_big_neg_int.json": (ACCEPT, "a negative integer beyond i64 reads as a float"),
    "i_number_too_big_pos_int.json": (ACCEPT, "an integer beyond u64 reads as a float"),
    "i_number_very_big_negative_int.json": (ACCEPT, "a negative integer beyond i64 reads as a float"),
    "i_object_key_lone_2nd_surrogate.json": (REJECT, "a lone trailing surrogate escape is refused"),
    "i_string_1st_surrogate_but_2nd_missing.json": (REJECT, "a leading surrogate escape needs a second escape"),
    "i_string_1st_valid_surrogate_2nd_invalid.json": (REJECT, "a leading surrogate needs a trailing one"),
    "i_string_UTF-16LE_with_BOM.json": (REJECT, "only UTF-8 text is read"),
    "i_string_UTF-8_invalid_sequence.json": (REJECT, "strings must be well-formed UTF-8"),
    "i_string_UTF8_surrogate_U+D800.json": (REJECT, "an encoded surrogate is not well-formed UTF-8"),
    "i_string_incomplete_surrogate_and_escape_valid.json": (REJECT, "a leading surrogate escape needs a second escape"),
    "i_string_incomplete_surrogate_pair.json": (REJECT, "a leading surrogate needs a trailing one"),
    "i_string_incomplete_surrogates_escape_valid.json": (REJECT, "a leading surrogate needs a trailing one"),
    "i_string_invalid_lonely_surrogate.json": (REJECT, "a leading surrogate escape needs a second escape"),
    "i_string_invalid_surrogate.json": (REJECT, "a leading surrogate escape needs a second escape"),
    "i_string_invalid_utf-8.json": (REJECT, "strings must be well-formed UTF-8"),
    "i_string_inverted_surrogates_U+1D11E.json": (REJECT, "a lone trailing surrogate escape is refused"),
    "i_string_iso_latin_1.json": (REJECT, "strings must be well-formed UTF-8"),
    "i_string_lone_second_surrogate.json": (REJECT, "a lone trailing surrogate escape is refused"),
    "i_string_lone_utf8_continuation_byte.json": (REJECT, "strings must be well-formed UTF-8"),
    "i_string_not_in_unicode_range.json": (REJECT, "code points above U+10FFFF are not UTF-8"),
    "i_string_overlong_sequence_2_bytes.json": (REJECT, "overlong UTF-8 forms are refused"),
    "i_string_overlong_sequence_6_bytes.json": (REJECT, "overlong UTF-8 forms are refused"),
    "i_string_overlong_sequence_6_bytes_null.json": (REJECT, "overlong UTF-8 forms are refused"),
    "i_string_truncated-utf-8.json": (REJECT, "strings must be well-formed UTF-8"),
    "i_string_utf16BE_no_BOM.json": (REJECT, "only UTF-8 text is read"),
    "i_string_utf16LE_no_BOM.json": (REJECT, "only UTF-8 text is read"),
    "i_structure_500_nested_arrays.json": (REJECT, "nesting deeper than 127 levels: recursion limit exceeded"),
    "i_structure_UTF-8_BOM_empty_object.json": (REJECT, "a byte order mark is not a blank"),
}


def main():
    tool, directory = sys.argv[1], pathlib.Path(sys.argv[2])
    if not directory.is_dir():
        reason = (f"the JSONTestSuite parsing cases are not at {directory} "
                  "(set QEL_JSON_TEST_SUITE_DIR to the suite's folder)")
        if os.environ.get("QEL_REQUIRE_JSON_TEST_SUITE") == "1":
            print(f"FAIL: {reason}, and QEL_REQUIRE_JSON_TEST_SUITE=1 requires them")
            return 1
        print(f"skipped: {reason}")
        return SKIPPED
    files = sorted(p for p in directory.iterdir() if p.suffix == ".json")
    passed = failed = 0
    seen_i = set()
    for path in files:
        name = path.name
        if name.startswith("y_"):
            expected, reason = ACCEPT, "valid JSON"
        elif name.startswith("n_"):
            expected, reason = REJECT, "invalid JSON"
        elif name in IMPLEMENTATION_DEFINED:
            expected, reason = IMPLEMENTATION_DEFINED[name]
            seen_i.add(name)
        else:
            print(f"FAIL {name}: implementation-defined case without a pinned outcome")
            failed += 1
            continue
        try:
            run = subprocess.run([tool, str(path)], capture_output=True, timeout=20)
            status = run.returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
        if status == expected:
            passed += 1
        else:
            failed += 1
            output = run.stdout.decode(errors="replace").strip() if status != "timeout" else ""
            print(f"FAIL {name}: exit {status}, expected {expected} ({reason}) {output}")
    for name in sorted(set(IMPLEMENTATION_DEFINED) - seen_i):
        print(f"FAIL {name}: pinned but missing from {directory}")
        failed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
