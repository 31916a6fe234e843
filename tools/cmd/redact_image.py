#!/usr/bin/env python3
"""Redacts one screenshot through veilmark-cmd, as the page would: open, scan, burn, export.

    /usr/bin/python3 tools/cmd/redact_image.py --tool build/tools/veilmark-cmd \\
        [--profile pentest-report] IN.png OUT.png

Prints the kind and pseudonym label of every region found, never a value or a path: the
regions go from the scan's answer to the burn without being shown.
"""

import argparse
import json
import subprocess
import sys


class Tool:
    def __init__(self, exe):
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, encoding="utf-8")

    def ask(self, cmd, **args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"{cmd}: veilmark-cmd ended without an answer")
        answer = json.loads(line)
        if not answer.get("ok"):
            raise RuntimeError(f"{cmd}: {answer.get('error', 'not a command')}")
        return answer["value"]

    def close(self):
        self.proc.stdin.close()
        self.proc.stdout.close()
        return self.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the veilmark-cmd executable")
    ap.add_argument("--profile", default="pentest-report")
    ap.add_argument("image")
    ap.add_argument("out")
    a = ap.parse_args()

    tool = Tool(a.tool)
    try:
        loaded = tool.ask("open_image", path=a.image)
        regions = tool.ask("analyze", revision=loaded["revision"], profileId=a.profile,
                           allowlist=[])
        print(f"Scanned a {loaded['width']}x{loaded['height']} image with the profile "
              f"{a.profile}: {len(regions)} region(s) to redact")
        for r in regions:
            print(f"  {r['category'] or 'manual':<18} {r['label'] or '-':<14} "
                  f"{r['category_display'] or ''}")
        prepared = tool.ask("prepare_export", revision=loaded["revision"], regions=regions)
        tool.ask("export_image", snapshotId=prepared["id"], format="png", quality=0.9,
                 outPath=a.out)
        tool.ask("finish_export", snapshotId=prepared["id"])
    except (RuntimeError, OSError) as e:
        # The command layer's error texts name no values; a path the user gave is kept out.
        text = str(e)
        for path, name in ((a.image, "<image>"), (a.out, "<output>")):
            text = text.replace(json.dumps(path)[1:-1], name).replace(path, name)
        sys.exit(f"redact_image: {text}")
    finally:
        status = tool.close()
    if status != 0:
        sys.exit(f"redact_image: veilmark-cmd exited with status {status}")


if __name__ == "__main__":
    main()
