"""Weight averaging of detector runs (run: python3 tools/models/test_average.py)."""

import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import average as av  # noqa: E402


class Average(unittest.TestCase):
    def test_floats_averaged_and_counts_kept(self):
        a = {"w": torch.tensor([1.0, 3.0]), "bn.num_batches_tracked": torch.tensor(5)}
        b = {"w": torch.tensor([3.0, 5.0]), "bn.num_batches_tracked": torch.tensor(9)}
        out = av.average([a, b])
        self.assertTrue(torch.equal(out["w"], torch.tensor([2.0, 4.0])))
        self.assertEqual(out["bn.num_batches_tracked"].dtype, torch.int64)
        self.assertEqual(out["bn.num_batches_tracked"].item(), 5)

    def test_different_networks_refused(self):
        with self.assertRaises(SystemExit):
            av.average([{"w": torch.zeros(1)}, {"v": torch.zeros(1)}])


if __name__ == "__main__":
    unittest.main()
