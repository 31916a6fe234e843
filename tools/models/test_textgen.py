"""Look-alike values and the screen text that real screens misread in generated text.

  /usr/bin/python3 tools/models/test_textgen.py
"""

import hashlib
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import textgen  # noqa: E402


def iban_valid(value):
    v = value.replace(" ", "")
    rearranged = v[4:] + v[:4]
    return int("".join(str(int(c, 36)) for c in rearranged)) % 97 == 1


class Lookalikes(unittest.TestCase):
    def tearDown(self):
        textgen.set_lookalikes(0.0)

    def test_off_leaves_the_stream_alone(self):
        # The held-out sets are made from these streams: with the option off, the values are
        # those drawn before it existed (the digest was taken then).
        textgen.set_lookalikes(0.4)
        textgen.set_lookalikes(0.0)
        r = random.Random(7)
        values = "\n".join(textgen.value(r) for _ in range(300))
        self.assertEqual(hashlib.sha256(values.encode()).hexdigest(),
                         "485e6976f12471552829343e36dbf9083577c3a6e8b6ca1ed1edd72cff9ad9a8")

    def test_values_stay_valid_and_hold_more_lookalikes(self):
        textgen.set_lookalikes(0.4)
        r = random.Random(3)
        ibans = [textgen.iban(r) for _ in range(200)]
        self.assertTrue(all(iban_valid(v) for v in ibans))
        for v in ibans:
            self.assertTrue(all(c in textgen.ALPHABET for c in v))
        ids = [textgen.aws_key_id(r) for _ in range(200)]
        self.assertTrue(all(c.isupper() or c.isdigit() for v in ids for c in v))
        share = sum(c in "0O1I" for v in ids for c in v[4:]) / sum(len(v) - 4 for v in ids)
        self.assertGreater(share, 0.3)


B64_BODY = set(textgen.B64 + "=")


class ScreenText(unittest.TestCase):
    def test_pem_blocks_have_exact_armour_and_base64_rows(self):
        r = random.Random(5)
        for kind in textgen.PEM_KINDS:
            for _ in range(20):
                lines = textgen.pem_block(r, kind)
                with self.subTest(kind=kind):
                    self.assertEqual(lines[0], "-" * 5 + "BEGIN " + kind + "-" * 5)
                    self.assertEqual(lines[-1], "-" * 5 + "END " + kind + "-" * 5)
                    body = [ln for ln in lines[1:-1] if ln and ":" not in ln]
                    width = 70 if kind.startswith("OPENSSH") else 64
                    self.assertTrue(all(len(ln) == width for ln in body[:-1]))
                    self.assertTrue(0 < len(body[-1]) <= width)
                    self.assertEqual(sum(map(len, body)) % 4, 0)
                    self.assertTrue(all(set(ln) <= B64_BODY for ln in body))

    def test_generators_stay_in_the_alphabet(self):
        r = random.Random(9)
        cases = [
            ("rule", lambda: [textgen.rule(r)]),
            ("dot_leader", lambda: [textgen.dot_leader(r, "Total", "12.00")]),
            ("snake_kv", lambda: [textgen.snake_kv(r)]),
            ("underscored", lambda: [textgen.underscored_value(r)]),
            ("checked", lambda: [textgen.checked_value(r)]),
            ("ls_long", lambda: [textgen.ls_long(r)]),
            ("ascii_table", lambda: textgen.ascii_table(r)),
            ("console", lambda: textgen.console_session(r, rows=40)),
        ]
        for name, make in cases:
            with self.subTest(name):
                for _ in range(50):
                    for ln in make():
                        self.assertEqual(textgen.clean(ln), ln)

    def test_runs_and_leaders_keep_their_count(self):
        r = random.Random(11)
        for _ in range(200):
            s = textgen.rule(r, 17)
            self.assertEqual((len(s), len(set(s))), (17, 1))
            lead = textgen.dot_leader(r, "a", "b", 9)
            self.assertIn(lead, ["a " + " ".join("." * 9) + " b", "a " + "." * 9 + " b"])

    def test_ls_long_permission_strings(self):
        r = random.Random(12)
        for _ in range(300):
            perm = textgen.ls_long(r).split(" ")[0]
            self.assertRegex(perm, r"^[-dl][-r][-w][-xs][-r][-w][-x][-r][-w][-x][.@+]?$")

    def test_new_generators_leave_the_value_stream_alone(self):
        # checked_value raises the look-alike share inside a block: it must not leak out into
        # the values the held-out sets are made from.
        r = random.Random(1)
        for _ in range(100):
            textgen.checked_value(r)
            textgen.console_session(r, rows=5)
        r = random.Random(7)
        values = "\n".join(textgen.value(r) for _ in range(300))
        self.assertEqual(hashlib.sha256(values.encode()).hexdigest(),
                         "485e6976f12471552829343e36dbf9083577c3a6e8b6ca1ed1edd72cff9ad9a8")
        r = random.Random(4)
        self.assertTrue(all(iban_valid(textgen.iban(r)) for _ in range(50)))
        with textgen.lookalikes(0.5):
            self.assertTrue(all(iban_valid(textgen.iban(r)) for _ in range(200)))


if __name__ == "__main__":
    unittest.main()
