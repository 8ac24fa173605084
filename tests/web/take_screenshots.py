#!/usr/bin/env python3
"""Screenshots of the hub's page for the README: a short conversation seen on a 360-pixel-wide
phone and in a desktop-sized window, in headless Chromium.

    take_screenshots.py --hub PATH [--out docs/screenshots]

Not a test: it only takes the pictures (web-phone.png, web-desktop.png), which a person looks at.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import webdriver  # noqa: E402
from webdriver import Browser, Conn, Hubbed, expect_tcp  # noqa: E402

CONVERSATION = [
    b"00c00000Marc> Bonjour \xe0 tous, la r\xe9union commence \xe0 10 h\r\n",
    b"000080ffL\xe9a> Le compte rendu est ici : https://intranet.example/cr/2026-12\r\n",
    b"00008000Paul> Ana, tu peux passer au bureau 12 ?\r\n",
]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--hub", required=True)
    p.add_argument("--out", default=os.path.join(HERE, "..", "..", "docs", "screenshots"))
    args = p.parse_args()
    with Hubbed(args.hub) as hub:
        tcp = Conn(hub.port)
        tcp.send(CONVERSATION[0])  # said before Ana came: her page shows it as an earlier line
        time.sleep(0.2)
        desktop = Browser(1000, 640)
        phone = Browser(360, 740)
        try:
            phone.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True})
            desktop.open(hub.web, "Ana", "#c00060")
            phone.open(hub.web, "Jules", "#806000")
            for line in CONVERSATION[1:]:
                tcp.send(line)
            desktop.wait_line("Paul> Ana, tu peux passer au bureau 12 ?")
            desktop.say("J'arrive dans 5 minutes")
            phone.wait_line("Ana> J'arrive dans 5 minutes")
            phone.say("Je garde une place pour Paul")
            desktop.wait_line("Jules> Je garde une place pour Paul")
            time.sleep(0.3)
            os.makedirs(args.out, exist_ok=True)
            desktop.driver.save_screenshot(os.path.join(args.out, "web-desktop.png"))
            phone.driver.save_screenshot(os.path.join(args.out, "web-phone.png"))
        finally:
            desktop.quit()
            phone.quit()
            tcp.close()
    print("screenshots in", os.path.abspath(args.out))


if __name__ == "__main__":
    main()
