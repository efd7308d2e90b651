#!/usr/bin/env python3
"""Prints hardware and software inventory data files in a short readable form.

  inventory-summary.py [--kxdump PATH] FILE...

Each file is decoded with kxdump (JSON); this only picks the fields an admin looks at first.
"""

import argparse
import json
import subprocess
import sys

LIST_LIMIT = 8


def find(node, key):
    """First value stored under key anywhere in the decoded tree (depth first)."""
    if isinstance(node, dict):
        if key in node:
            return node[key]
        children = node.values()
    elif isinstance(node, list):
        children = node
    else:
        return None
    for child in children:
        found = find(child, key)
        if found is not None:
            return found
    return None


def field(entry, key, default=""):
    value = entry.get(key, default) if isinstance(entry, dict) else default
    return default if value is None else value


def size(n):
    n = float(n or 0)
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if n < 1024 or unit == "TiB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1024
    return ""


def join(*parts, sep=" "):
    return sep.join(str(p) for p in parts if p not in ("", None))


def limited(label, items, describe):
    groups = []  # runs of identical entries (sockets, disks of one model) as one line each
    for text in (describe(item) for item in items):
        if groups and groups[-1][0] == text:
            groups[-1][1] += 1
        else:
            groups.append([text, 1])
    lines = [text if n == 1 else f"{n} x {text}" for text, n in groups[:LIST_LIMIT]]
    if len(groups) > LIST_LIMIT:
        lines.append(f"... and {sum(n for _, n in groups[LIST_LIMIT:])} more")
    if not lines:
        lines = ["(none)"]
    out = [f"  {label:<10}{lines[0]}"]
    out += [f"  {'':<10}{line}" for line in lines[1:]]
    return out


def systems(doc):
    """Both system blocks of a hardware file, merged into one dictionary."""
    merged = {}
    body = doc.get("body", {})
    for key, value in body.items():
        if key.startswith("system") and isinstance(value, dict):
            merged.update({k: v for k, v in value.items() if v not in ("", None)})
    return merged


def hardware(doc):
    s = systems(doc)
    host = s.get("hostName") or find(doc.get("header", {}), "hostName") or ""
    fqdn = join(host, s.get("domainName"), sep=".") if s.get("domainName") not in (
        None, "", "(none)") else host
    installed = s.get("osInstallDate", "")
    if len(installed) == 14:
        installed = (f"{installed[0:4]}-{installed[4:6]}-{installed[6:8]} "
                     f"{installed[8:10]}:{installed[10:12]}")
    out = [f"  {'Machine':<10}{join(s.get('manufacturer'), s.get('model')) or '(unknown)'}"
           + (f", serial {s['serialNumber']}" if s.get("serialNumber") else "")]
    if s.get("uuid"):
        out.append(f"  {'UUID':<10}{s['uuid']}")
    out.append(f"  {'Host':<10}{join(fqdn, '(' + s['architecture'] + ')' if s.get('architecture') else '')}")
    os_name, os_version = s.get("osName", ""), s.get("osVersion", "")
    if os_version and os_name.endswith(os_version):
        os_version = ""  # some distributions carry the version in the name already
    out.append(f"  {'OS':<10}{join(os_name, os_version) or '(unknown)'}"
               + (f", installed {installed}" if installed else ""))
    body = doc.get("body", {})
    cpus = field(body, "cpus", [])
    out += limited("CPUs", cpus, lambda c: join(
        c.get("name"), f"{c.get('clockMHz')} MHz" if c.get("clockMHz") else "",
        f"{c.get('coreCount')} cores", sep=", "))
    memory = field(body, "memoryModules", [])
    total = sum(int(m.get("size") or 0) for m in memory)
    out.append(f"  {'Memory':<10}{size(total * 1024)}"
               + (f" in {len(memory)} modules" if len(memory) > 1 else ""))
    out += limited("Disks", field(body, "physicalDisks", []),
                   lambda d: join(d.get("model") or "(no model)", size(d.get("sizeBytes")),
                                  sep=", "))
    optical = field(body, "opticalDrives", [])
    if optical:
        out += limited("Optical", optical, lambda o: join(o.get("deviceName"), o.get("model")))
    out += limited("Volumes", field(body, "logicalDisks", []), lambda v: (
        f"{v.get('mountPoint') or '(none)'}  {size(v.get('sizeBytes'))}, "
        f"{size(v.get('freeBytes'))} free"))
    out += limited("Video", field(body, "videoAdapters", []), lambda v: v.get("name", ""))
    out += limited("Adapters", field(body, "networkAdapters", []), lambda a: join(
        a.get("description"), a.get("macAddress"),
        join(a.get("ipAddress"), a.get("subnetMask"), sep="/") if a.get("ipAddress") else ""))
    if body.get("lastLoginUser"):
        out.append(f"  {'Last login':<10}{body['lastLoginUser']} {body.get('lastLoginTimeIso', '')}")
    return out


def software(doc):
    entries = field(doc.get("body", {}), "software", [])
    dated = sum(1 for e in entries if e.get("installTime"))
    out = [f"  {'Packages':<10}{len(entries)} ({dated} with an install time)"]
    newest = sorted((e for e in entries if e.get("installTime")),
                    key=lambda e: e["installTime"], reverse=True)[:3]
    for i, e in enumerate(newest):
        when = str(e.get("installTimeIso", ""))[:10]
        out.append(f"  {'Newest' if i == 0 else '':<10}{join(e.get('name'), e.get('version'))}"
                   + (f" ({when})" if when else ""))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kxdump", default="kxdump", help="the kxdump program")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    status = 0
    decoded = []
    for path in args.files:
        run = subprocess.run([args.kxdump, path], capture_output=True, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr or f"kxdump failed on {path}\n")
            status = 1
            continue
        doc = json.loads(run.stdout)
        kind = doc.get("kind") or ("hardware" if "cpus" in doc.get("body", {}) else "software")
        decoded.append((kind != "hardware", path, kind, doc))
    for _, path, kind, doc in sorted(decoded, key=lambda d: d[:2]):  # hardware first
        name = path.rsplit("/", 1)[-1]
        print(f"{kind.capitalize()} file {name} ({doc.get('size', '?')} bytes)")
        print("\n".join(hardware(doc) if kind == "hardware" else software(doc)))
    return status


if __name__ == "__main__":
    sys.exit(main())
