#!/usr/bin/env python3
"""Writes the fuzz targets' seeds into the folder given: typical inputs, and deep and long ones that reach the
nesting, length and expansion limits at once instead of after hours of growing inputs."""
import os
import sys

out = sys.argv[1]


def write(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# fuzz_answers: byte 0 picks the request, byte 1 the status (below 192: 200), the reason line, then the body.
typical = [
    '{"data":{"username":"u@pve","ticket":"PVE:u@pve:66A0B1C2::c2ln","CSRFPreventionToken":"66A0B1C2:c2ln"}}',
    '{"data":{"username":"u@pve","ticket":"PVE:!tfa!x","NeedTFA":1}}',
    '{"data":{"version":"8.4","release":"8.4","repoid":"7a5bdc5d"}}',
    '{"data":[{"node":"pve1","status":"online","type":"node"},{"node":"pve2","status":"offline"}]}',
    '{"data":[{"vmid":100,"name":"desk 100","node":"pve1","type":"qemu","status":"running","lock":"backup"},'
    '{"vmid":"101","node":"pve1","type":"lxc","status":"stopped","template":0},'
    '{"vmid":102,"node":"pve1","type":"qemu","status":"running","lock":"suspended"}]}',
    '{"data":{"name":"desk100","status":"running","qmpstatus":"running"}}',
    '{"data":"UPID:pve1:0001A2B3:0045C6D7:66A0B1C2:qmstart:100:u@pve:"}',
    '{"data":"UPID:pve1:0001A2B3:0045C6D7:66A0B1C2:qmstop:100:u@pve:"}',
    '{"data":{"status":"stopped","exitstatus":"WARNINGS: 2","type":"qmstart"}}',
    '{"data":{"type":"spice","proxy":"http://pve1:3128","host":"pvespiceproxy:x","password":"p",'
    '"tls-port":61000,"ca":"-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n",'
    '"host-subject":"OU=PVE Cluster Node,CN=pve1","delete-this-file":1,"secure-attention":"Ctrl+Alt+Ins"}}',
]
for i, body in enumerate(typical):
    write("fuzz_answers", "typical-%d" % i, bytes([i, 0]) + b"OK\n" + body.encode())
    write("fuzz_answers", "refused-%d" % i, bytes([i, 194]) + b"Permission check failed\n"
          + b'{"data":null,"message":"permission denied\\n","errors":{"vmid":"bad"}}')
    write("fuzz_answers", "deep-%d" % i, bytes([i, 0]) + b"OK\n" + b'{"data":' + b"[" * 100000 + b"]" * 100000 + b"}")
    write("fuzz_answers", "long-%d" % i, bytes([i, 0]) + b"OK\n" + body.replace('"p"', '"' + "p" * 900000 + '"')
          .replace("WARNINGS: 2", "WARNINGS: " + "9" * 900000).replace("desk 100", "d" * 900000).encode())

# fuzz_connfile: the bytes feed a structured reader; long random runs give long keys and values.
write("fuzz_connfile", "short", bytes(range(256)))
write("fuzz_connfile", "long", os.urandom(1 << 20))
write("fuzz_connfile", "breaks", (b"proxy\nx=1\n]a[\r\\\x00 " * 4000))

# fuzz_ini: the first byte picks the line ends; long lines, many keys, and nested expansion.
chain = "".join("k%d = %%(k%d)s%%(k%d)s\n" % (i, i + 1, i + 1) for i in range(12)) + "k12 = " + "x" * 1000 + "\n"
write("fuzz_ini", "expansion", "\x00[General]\n" + chain)
write("fuzz_ini", "manykeys", "\x01[AdditionalParameters]\n" + "".join("key%d = %d\n" % (i, i) for i in range(40000)))
write("fuzz_ini", "longline", "\x00[General]\ntitle = " + "t" * 900000 + "\n")
write("fuzz_ini", "continued", "\x01[General]\ntitle = a\n" + "  more\n" * 100000)
