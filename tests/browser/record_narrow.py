#!/usr/bin/python3
"""Photographs the sketch pad as a phone shows it: a window 390 CSS pixels wide at 2 screen
pixels each, with the demo's landscape while the plug-in waits with a document grid, the toolbar
wrapped above the canvas and the shapes' list under it.

The landscape's recorded strokes (STROKES, which record_drawing.py drew with the pen on a wide
window) are posted as the page posts them: a WebDriver pen lands on whole CSS pixels, which on
so small a canvas are two view pixels apart, and would draw a coarser landscape than a real pen.

    record_narrow.py BIN_DIR PNG_OUT

BIN_DIR holds dravpad, vorpin-host and vorpin.aip. The plug-in calls port 4910, so run it where
that port is free (scripts/record-drawing.sh does).
"""
import json
import os
import subprocess
import sys

import padpage
from padpage import Dravpad, PadPage

STROKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "pad-drawing.json")

PHONE = (390, 844, 2)  # CSS pixels wide and high, screen pixels per CSS pixel


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    bin_dir, png_out = sys.argv[1:]
    pad = Dravpad(os.path.join(bin_dir, "dravpad"), port=4910)
    host = subprocess.Popen([os.path.join(bin_dir, "vorpin-host"), "--grid", "100,4",
                             "--plugin", os.path.join(bin_dir, "vorpin.aip"),
                             "--svg", os.devnull], stdout=subprocess.DEVNULL)
    driver = padpage.chromium()
    try:
        width, height, scale = PHONE
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": True})
        page = PadPage(driver, pad.url)
        page.wait_waiting(True)
        with open(STROKES) as f:
            strokes = json.load(f)["strokes"]
        for points in strokes:
            status, answer = pad.post("/strokes", json.dumps({"points": points}).encode())
            if status != 200:
                sys.exit(f"dravpad refused a stroke: {answer}")
        page.wait_kinds(len(strokes))
        driver.save_screenshot(png_out)
    finally:
        padpage.close_chromium(driver)
        if host.poll() is None:
            host.kill()
            host.wait()
        pad.stop()
    print(f"the pad on a {PHONE[0]} x {PHONE[1]} window at {PHONE[2]}x in {png_out}")


if __name__ == "__main__":
    main()
