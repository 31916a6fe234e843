"""Look-alike values in generated text.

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


if __name__ == "__main__":
    unittest.main()
