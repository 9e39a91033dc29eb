#!/usr/bin/python3
"""pymodbus steps against the workstation's Modbus server, one result a line.

    modbus_client.py PORT UNIT read input|holding|discrete ADDRESS COUNT
        the values, blank-separated, or "exception CODE"
    modbus_client.py PORT UNIT writes
        each write function and its answer: "05 exception 1", ...
"""
import sys

from pymodbus.client import ModbusTcpClient


def answer(response):
    if response is None or not hasattr(response, "isError"):
        return "no answer: %r" % (response,)
    if response.isError():
        return "exception %s" % getattr(response, "exception_code", "?")
    return "accepted"


def main():
    port, unit, step = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=3, retries=0)
    if not client.connect():
        print("no connection")
        return 1
    if step == "read":
        kind, address, count = sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
        read = {
            "input": client.read_input_registers,
            "holding": client.read_holding_registers,
            "discrete": client.read_discrete_inputs,
        }[kind]
        response = read(address, count, slave=unit)
        if response.isError():
            print(answer(response))
        elif kind == "discrete":
            print(" ".join(str(int(bit)) for bit in response.bits[:count]))
        else:
            print(" ".join(str(value) for value in response.registers))
    elif step == "writes":
        writes = [
            ("05", lambda: client.write_coil(0, True, slave=unit)),
            ("06", lambda: client.write_register(1000, 1, slave=unit)),
            ("15", lambda: client.write_coils(0, [True, False], slave=unit)),
            ("16", lambda: client.write_registers(1000, [1, 2], slave=unit)),
            # These two build their requests from keywords, where the unit is "unit".
            ("22", lambda: client.mask_write_register(
                address=1000, and_mask=0xFFFF, or_mask=1, unit=unit)),
            ("23", lambda: client.readwrite_registers(
                read_address=0, read_count=1, write_address=1000, write_registers=[7],
                unit=unit)),
        ]
        for name, write in writes:
            print(name, answer(write()))
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
