#!/usr/bin/env python3
"""The round trip a technician would otherwise script with pyserial: open the port, write one
frame, read the 6-byte reply, judge it, close. Prints one line per round trip:
<open-to-close ns> <CLOCK_MONOTONIC ns when the reply was in> <1 if accepted, else 0>."""
import argparse
import time

import serial


def open_port(device):
    """A device path, or a URL such as rfc2217://HOST:PORT, with pyserial's own client for it;
    DTR and RTS off, as Vantrel sets them."""
    if "://" not in device:
        return serial.Serial(device, 9600, bytesize=8, parity="N", stopbits=1, timeout=2.5,
                             exclusive=True)
    port = serial.serial_for_url(device, 9600, bytesize=8, parity="N", stopbits=1, timeout=2.5,
                                 do_not_open=True)
    port.dtr = False
    port.rts = False
    port.open()
    return port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--device", required=True, help="a path, or a URL as rfc2217://HOST:PORT")
    parser.add_argument("--frame", required=True, help="hex bytes")
    parser.add_argument("--id", type=int, required=True)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    frame = bytes.fromhex(args.frame)

    for _ in range(args.runs):
        started = time.monotonic_ns()
        with open_port(args.device) as port:
            port.write(frame)
            reply = port.read(6)
            detected = time.monotonic_ns()
            accepted = (len(reply) == 6 and reply[0] == 0x01 and reply[1] == args.id
                        and reply[2] == 0x02 and reply[3] == 0x06 and reply[5] == 0x00)
        print(time.monotonic_ns() - started, detected, int(accepted), flush=True)


if __name__ == "__main__":
    main()
