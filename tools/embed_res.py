#!/usr/bin/env python3
"""Writes a C++ source that embeds a compiled resource file (.res) in a host
program and registers it with winsim at start-up.

Usage: embed_res.py INPUT.res OUTPUT.cpp
"""
import sys


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    lines = []
    for i in range(0, len(data), 16):
        lines.append("  " + ", ".join(str(b) for b in data[i:i + 16]) + ",")
    body = "\n".join(lines)
    source = f"""// Generated from {sys.argv[1].split('/')[-1]}; do not edit.
#include <stddef.h>

namespace winsim {{
void RegisterModuleResources(const unsigned char *data, size_t size);
}}

namespace {{
const unsigned char kResources[{max(len(data), 1)}] = {{
{body}
}};
struct Registration {{
  Registration() {{ winsim::RegisterModuleResources(kResources, {len(data)}); }}
}} registration;
}}  // namespace
"""
    with open(sys.argv[2], "w") as f:
        f.write(source)


if __name__ == "__main__":
    main()
