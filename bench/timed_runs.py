#!/usr/bin/env python3
"""Repeated, timed runs of whole programs for bench/run-all.sh.

  timed_runs.py agent --agent PATH --floor PATH [--portable PATH] [--runs N]
      The agent on a large generated result directory (its collection script replaced by a
      program that does nothing), uploading to tools/receiver.py on 127.0.0.1, side by side with
      the libcurl floor (one HEAD, one 10 KB PUT) against the same receiver; then the agent
      again without config.ini (collection and writing only).
  timed_runs.py script --script PATH [--runs N]
      The collection script on this machine.
  timed_runs.py whole --agent PATH --script PATH [--before AGENT SCRIPT] [--peers] [--runs N]
      The whole run on this machine, script and agent, nothing uploaded (no config.ini), side by
      side with the raw-command floor (bench/raw-floor.sh), the agent alone on the result files
      the script left and the script alone; with --peers also facter, fusioninventory-agent
      --local and ocsinventory-agent --local (bench/install-peers.sh installs them). Every
      program runs once per round, round after round, so all of them share the machine's load.

Each run is a fresh process started by kx_measure (bench/measure.c), which takes the wall time
around spawn and wait and the kernel's peak RSS of the process and the children it waited for. Everything runs in a
private mount namespace with temporary folders laid over /usr/local/share and /var/tmp, so the
agent's fixed paths never touch the host's. Prints one JSON object per measured program.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
NS_MARK = "KX_BENCH_IN_NAMESPACE"

FLAGS = ("fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts "
         "acpi mmx fxsr sse sse2 ss ht tm pbe syscall nx pdpe1gb rdtscp lm constant_tsc art "
         "arch_perfmon pebs bts rep_good nopl xtopology nonstop_tsc cpuid aperfmperf pni "
         "pclmulqdq dtes64 monitor ds_cpl vmx smx est tm2 ssse3 sdbg fma cx16 xtpr pdcm pcid "
         "dca sse4_1 sse4_2 x2apic movbe popcnt tsc_deadline_timer aes xsave avx f16c rdrand "
         "lahf_lm abm 3dnowprefetch cpuid_fault epb cat_l3 cat_l2 cdp_l3 invpcid_single "
         "intel_ppin cdp_l2 ssbd mba ibrs ibpb stibp ibrs_enhanced tpr_shadow flexpriority ept "
         "vpid ept_ad fsgsbase tsc_adjust bmi1 hle avx2 smep bmi2 erms invpcid rtm cqm rdt_a "
         "avx512f avx512dq rdseed adx smap avx512ifma clflushopt clwb intel_pt avx512cd sha_ni "
         "avx512bw avx512vl xsaveopt xsavec xgetbv1 xsaves cqm_llc cqm_occup_llc cqm_mbm_total "
         "cqm_mbm_local split_lock_detect avx_vnni avx512_bf16 wbnoinvd dtherm ida arat pln pts "
         "hfi vnmi avx512vbmi umip pku ospke waitpkg avx512_vbmi2 gfni vaes vpclmulqdq "
         "avx512_vnni avx512_bitalg tme avx512_vpopcntdq la57 rdpid bus_lock_detect cldemote "
         "movdiri movdir64b enqcmd fsrm md_clear serialize tsxldtrk pconfig arch_lbr ibt amx_bf16 "
         "avx512_fp16 amx_tile amx_int8 flush_l1d arch_capabilities")


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def make_result_dir(result, packages=5000, cpus=256, adapters=64, volumes=200):
    """The raw command output of a large server, in the shapes the collectors read."""
    write(f"{result}/dmidecode", "# dmidecode 3.4\nHandle 0x0001, DMI type 1, 27 bytes\n"
          "System Information\n\tManufacturer: Example Systems Inc.\n"
          "\tProduct Name: EX-9000 Rack Server\n\tVersion: 01\n\tSerial Number: EX9K-000123\n"
          "\tUUID: 4c4c4544-0042-3510-8051-b4c04f4e3332\n\tWake-up Type: Power Switch\n"
          "\tSKU Number: EX9K\n\tFamily: EX\n")
    write(f"{result}/hostname", "bench-host.lab.example.com\n")
    write(f"{result}/domainname", "(none)\n")
    write(f"{result}/arch", "x86_64\n")
    write(f"{result}/os", "12.5\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
          "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n"
          "VERSION_CODENAME=bookworm\nID=debian\n")
    write(f"{result}/os_install_1", "1700000000\n")
    write(f"{result}/os_install_2", "20231114223320\n")
    per_package = cpus // 2
    blocks = []
    for i in range(cpus):
        blocks.append(
            f"processor\t: {i}\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n"
            f"model name\t: Intel(R) Xeon(R) Platinum 8480+\nstepping\t: 8\n"
            f"microcode\t: 0x2b0004b1\ncpu MHz\t\t: 2000.000\ncache size\t: 107520 KB\n"
            f"physical id\t: {i // per_package}\nsiblings\t: {per_package}\n"
            f"core id\t\t: {i % (per_package // 2)}\ncpu cores\t: {per_package // 2}\n"
            f"apicid\t\t: {i}\nfpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: 31\n"
            f"wp\t\t: yes\nflags\t\t: {FLAGS}\nbogomips\t: 4000.00\n"
            f"clflush size\t: 64\ncache_alignment\t: 64\n"
            f"address sizes\t: 46 bits physical, 57 bits virtual\npower management:\n\n")
    write(f"{result}/cpu", "".join(blocks))
    write(f"{result}/mem", "MemTotal:       2113470316 kB\nMemFree:        2000000000 kB\n")
    disks = [f'TYPE="disk" MODEL="SAMSUNG MZQL23T8HCLS-00A07" SIZE="3840755982336" '
             f'KNAME="nvme{i}n1"\n' for i in range(16)]
    disks.append('TYPE="rom" MODEL="Virtual CDROM" SIZE="1073741312" KNAME="sr0"\n')
    write(f"{result}/physical_disk", "".join(disks))
    lines = ["Filesystem Type 1-blocks Used Available Capacity Mounted on\n"]
    for i in range(volumes):
        lines.append(f"/dev/mapper/vg{i // 50}-lv{i:03d} xfs 107374182400 {1073741824 * (i % 90)} "
                     f"{107374182400 - 1073741824 * (i % 90)} {i % 90}% /srv/vol{i:03d}\n")
    write(f"{result}/logical_disk", "".join(lines))
    write(f"{result}/video", "03:00.0 VGA compatible controller: ASPEED Technology, Inc. "
          "ASPEED Graphics Family (rev 52)\n")
    for i in range(adapters):
        name = f"ens{i}f0"
        mac = f"b4:96:91:{i // 256:02x}:{i % 256:02x}:10"
        write(f"{result}/nic_{name}",
              f"DEVPATH=/devices/pci0000:{i:02x}/0000:{i:02x}:00.0/net/{name}\n"
              f"ID_BUS=pci\nID_VENDOR_ID=0x8086\nID_MODEL_ID=0x1593\nID_PCI_CLASS_FROM_DATABASE="
              f"Network controller\nID_VENDOR_FROM_DATABASE=Intel Corporation\n"
              f"ID_MODEL_FROM_DATABASE=Ethernet Controller E810-C for SFP\n"
              f"ID_NET_NAME_PATH=enp{i}s0f0\nINTERFACE={name}\nSUBSYSTEM=net\n")
        write(f"{result}/ip_{name}",
              f"{i + 2}: {name}: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP "
              f"group default qlen 1000\n link/ether {mac} brd ff:ff:ff:ff:ff:ff\n"
              f" inet 10.{i}.0.5/24 brd 10.{i}.0.255 scope global {name}\n"
              f" valid_lft forever preferred_lft forever\n"
              f" inet6 fe80::b696:91ff:fe{i:02x}:10/64 scope link\n"
              f" valid_lft forever preferred_lft forever\n")
    write(f"{result}/app", "".join(
        f"lib-bench-package-{i:05d} {i % 7}.{i % 13}.{i % 101}-{i % 5}+deb12u1 {1700000000 + i}\n"
        for i in range(packages)))


def in_namespace(argv):
    """Re-runs this script in a private mount namespace, once."""
    if os.environ.get(NS_MARK) == "1":
        return
    if os.geteuid() != 0:
        sys.exit("timed_runs.py: needs root (a private mount namespace for the fixed paths)")
    env = dict(os.environ, **{NS_MARK: "1"})
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__)] + argv, env)


def bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def measure(tool, rounds, *commands):
    """Runs the commands in turn, round after round, through the small measuring program."""
    argv = [tool, str(rounds)]
    for command in commands:
        argv += ["--"] + command
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    samples = [[] for _ in commands]
    for line in out.splitlines():
        index, ms, kib, cpu = line.split()
        samples[int(index)].append((float(ms), int(kib) / 1024.0, float(cpu)))
    return samples


def summary(name, samples):
    walls = [w for w, _, _ in samples]
    rss = [r for _, r, _ in samples]
    return {"program": name, "runs": len(samples), "median_ms": statistics.median(walls),
            "median_cpu_ms": statistics.median(c for _, _, c in samples),
            "min_ms": min(walls), "max_ms": max(walls),
            "median_rss_mb": statistics.median(rss), "peak_rss_mb": max(rss)}


def agent_tree(tmp):
    """The agent's install and work directories below TMP, for binding over the fixed paths."""
    share, vartmp = f"{tmp}/share", f"{tmp}/vartmp"
    install, work = f"{share}/kxinventory", f"{vartmp}/kxinventory"
    os.makedirs(install)
    os.makedirs(f"{work}/result", mode=0o700)
    os.chmod(work, 0o700)
    return share, vartmp, install, work


def bench_agent(args):
    tmp = tempfile.mkdtemp(prefix="kx-bench-")
    receiver = None
    try:
        share, vartmp, install, work = agent_tree(tmp)
        # The collection script is excluded: the agent still starts it, but it does nothing.
        shutil.copy("/bin/true", f"{install}/linuxinventory.sh")
        make_result_dir(f"{work}/result")
        port_file = f"{tmp}/port"
        receiver = subprocess.Popen(
            [sys.executable, f"{SOURCE}/tools/receiver.py", "--dir", f"{tmp}/received",
             "--port-file", port_file, "--user", "bench", "--password", "bench",
             "--time-limit", "900"])
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.1)
        port = open(port_file, encoding="ascii").read().strip()
        write(f"{install}/config.ini",
              f"<kx><Config><Server>127.0.0.1</Server><Port>{port}</Port>"
              f"<Username>bench</Username><Password>bench</Password></Config></kx>")
        os.chmod(f"{install}/config.ini", 0o600)
        bind(share, "/usr/local/share")
        bind(vartmp, "/var/tmp")

        check = subprocess.run([args.agent], capture_output=True, text=True, timeout=300)
        if check.stdout.count("アップロード成功[") != 2:
            sys.exit("timed_runs.py: the agent did not upload both files:\n" + check.stdout)

        floor = [args.floor, f"http://127.0.0.1:{port}", "bench", "bench"]
        # The release build (static Boost, pugixml and C++ runtime) interleaved with the rest.
        agents = [("agent", [args.agent])]
        if args.portable:
            agents.append(("agent, portable", [args.portable]))
        commands = [command for _, command in agents]
        measure(args.measure, args.warmup, *commands, floor)
        *agent_samples, floor_samples = measure(args.measure, args.runs, *commands, floor)
        for (name, _), samples in zip(agents, agent_samples):
            print(json.dumps(summary(name, samples)))
        print(json.dumps(summary("libcurl floor", floor_samples)))
        # The same runs without config.ini: collection and writing only, nothing sent.
        os.remove(f"{install}/config.ini")
        measure(args.measure, args.warmup, *commands)
        local = measure(args.measure, args.runs, *commands)
        for (name, _), samples in zip(agents, local):
            print(json.dumps(summary(name + ", no upload", samples)))
    finally:
        if receiver:
            receiver.terminate()
            receiver.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def bench_script(args):
    tmp = tempfile.mkdtemp(prefix="kx-bench-")
    try:
        os.makedirs(f"{tmp}/vartmp/kxinventory/result", mode=0o700)
        os.chmod(f"{tmp}/vartmp/kxinventory", 0o700)
        bind(f"{tmp}/vartmp", "/var/tmp")
        measure(args.measure, args.warmup, [args.script])
        samples, = measure(args.measure, args.runs, [args.script])
        result = summary("collection script", samples)
        files = os.listdir("/var/tmp/kxinventory/result")
        result["result_files"] = len(files)
        if "app" in files:
            with open("/var/tmp/kxinventory/result/app", "rb") as app:
                result["packages"] = sum(1 for _ in app)
        print(json.dumps(result))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def load_average():
    with open("/proc/loadavg", encoding="ascii") as f:
        return float(f.read().split()[0])


# The peers, each a whole inventory of this machine written locally, under a time limit.
PEERS = (
    ("facter", ["facter"]),
    ("fusioninventory-agent --local", ["fusioninventory-agent", "--local", "{out}"]),
    ("ocsinventory-agent --local", ["ocsinventory-agent", "--local", "{out}"]),
)


def bench_whole(args):
    tmp = tempfile.mkdtemp(prefix="kx-bench-")
    try:
        share, vartmp, install, work = agent_tree(tmp)
        os.chmod(tmp, 0o755)
        # No config.ini: the agent collects and writes both data files, and sends nothing.
        bind(share, "/usr/local/share")
        bind(vartmp, "/var/tmp")
        installed = f"{install}/linuxinventory.sh"
        result = "/var/tmp/kxinventory/result"

        def use_script(path):
            shutil.copy(path, installed + ".new")
            os.replace(installed + ".new", installed)

        # (name, script the agent runs, command measured)
        variants = []
        if args.before:
            variants.append(("ours before: script + agent", args.before[1], [args.before[0]]))
        variants.append(("ours: script + agent", args.script, [args.agent]))
        variants.append(("ours: agent alone", "/bin/true", [args.agent]))
        variants.append(("ours: script alone", None, [args.script]))
        variants.append(("raw-command floor", None, [args.floor]))

        peers = []
        if args.peers:
            out = f"{tmp}/peer-out"
            os.makedirs(out)
            for name, command in PEERS:
                command = [part.replace("{out}", out) for part in command]
                if not shutil.which(command[0]):
                    print(f"timed_runs.py: {command[0]} missing (bench/install-peers.sh)",
                          file=sys.stderr)
                    continue
                # facter ends with status 1 when one fact fails (here: /proc/1/environ, which
                # the sandbox keeps from root); kx_measure wants 0, so a shell passes the
                # status over (under 1 ms against peers that take hundreds).
                before = set(os.listdir(out))
                trial = subprocess.run(command, capture_output=True, timeout=args.peer_limit)
                command = ["/bin/sh", "-c", f'timeout -k 5 {args.peer_limit} "$@"; exit 0',
                           "sh"] + command
                if not trial.stdout.strip() and set(os.listdir(out)) == before:
                    print(f"timed_runs.py: {name} gave no inventory ({trial.returncode}), left "
                          "out:\n" + trial.stderr.decode(errors="replace")[-2000:],
                          file=sys.stderr)
                    continue
                if trial.returncode != 0:
                    print(f"timed_runs.py: {name} ended with status {trial.returncode}, measured "
                          "all the same", file=sys.stderr)
                peers.append((name, command))

        def run_variant(name, script, command, rounds=1):
            if script is not None:
                use_script(script)
            return measure(args.measure, rounds, command)[0]

        # A first run of each fills the caches; the agent must leave what the script wrote.
        for name, script, command in variants:
            run_variant(name, script, command)
        if not os.path.exists(f"{result}/cpu") or not os.path.exists(f"{result}/mem"):
            sys.exit("timed_runs.py: the script left no result files in " + result)
        load_start = load_average()
        samples = {name: [] for name, _, _ in variants + [(n, None, c) for n, c in peers]}
        # The slow peers run in fewer rounds, spread over the whole measurement.
        peer_rounds = set(round(i * args.runs / args.peer_runs) for i in range(args.peer_runs))
        for index in range(args.runs):
            for name, script, command in variants:
                samples[name] += run_variant(name, script, command)
            if index in peer_rounds:
                for name, command in peers:
                    samples[name] += measure(args.measure, 1, command)[0]
        load_end = load_average()
        files = sorted(os.listdir(result))
        packages = 0
        if "app" in files:
            with open(f"{result}/app", "rb") as app:
                packages = sum(1 for _ in app)
        for name, values in samples.items():
            row = summary(name, values)
            row.update(load_start=load_start, load_end=load_end, result_files=len(files),
                       packages=packages)
            print(json.dumps(row))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def whole_table(rows):
    """The whole-run rows as a Markdown table, with the ratios to the floor and to ours."""
    by = {r["program"]: r for r in rows}
    floor = by["raw-command floor"]
    ours = by["ours: script + agent"]
    lines = ["| program | runs | wall ms | CPU ms | wall / floor | CPU / floor "
             "| peak RSS MB |", "|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        lines.append(f"| {r['program']} | {r['runs']} | {r['median_ms']:.1f} | "
                     f"{r['median_cpu_ms']:.1f} | {r['median_ms'] / floor['median_ms']:.2f} | "
                     f"{r['median_cpu_ms'] / floor['median_cpu_ms']:.2f} | "
                     f"{r['peak_rss_mb']:.1f} |")
    lines.append("")
    for r in rows:
        if r["program"].startswith("ours") or r is floor:
            continue
        lines.append(f"{r['program']} / ours: {r['median_ms'] / ours['median_ms']:.1f}x wall, "
                     f"{r['median_cpu_ms'] / ours['median_cpu_ms']:.1f}x CPU")
    if "ours before: script + agent" in by:
        b = by["ours before: script + agent"]
        lines.append(f"ours before / ours: {b['median_ms'] / ours['median_ms']:.2f}x wall, "
                     f"{b['median_cpu_ms'] / ours['median_cpu_ms']:.2f}x CPU")
    lines.append(f"load average {ours['load_start']:.2f} at the start, {ours['load_end']:.2f} at "
                 f"the end, on {os.cpu_count()} CPUs; {ours['result_files']} result files, "
                 f"{ours['packages']} packages")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="what", required=True)
    agent = sub.add_parser("agent")
    agent.add_argument("--agent", required=True)
    agent.add_argument("--floor", required=True)
    agent.add_argument("--portable", help="the release build's agent, measured beside --agent")
    agent.add_argument("--runs", type=int, default=30)
    agent.add_argument("--warmup", type=int, default=3)
    script = sub.add_parser("script")
    script.add_argument("--script", required=True)
    script.add_argument("--runs", type=int, default=7)
    script.add_argument("--warmup", type=int, default=1)
    whole = sub.add_parser("whole")
    whole.add_argument("--agent", required=True)
    whole.add_argument("--script", required=True, help="the collection script the agent runs")
    whole.add_argument("--floor", default=f"{HERE}/raw-floor.sh")
    whole.add_argument("--before", nargs=2, metavar=("AGENT", "SCRIPT"),
                       help="an earlier agent and script, measured beside these")
    whole.add_argument("--peers", action="store_true")
    whole.add_argument("--runs", type=int, default=30)
    whole.add_argument("--peer-runs", type=int, default=10)
    whole.add_argument("--peer-limit", type=int, default=300, help="seconds per peer run")
    gen = sub.add_parser("make-result-dir", help="only write the large result directory")
    gen.add_argument("dir")
    table = sub.add_parser("whole-table", help="the Markdown table of saved whole-run JSON")
    table.add_argument("json")
    for p in (agent, script, whole):
        p.add_argument("--measure", required=True, help="the kx_measure program")
    args = parser.parse_args()
    if args.what == "make-result-dir":
        os.makedirs(args.dir, exist_ok=True)
        return make_result_dir(args.dir)
    if args.what == "whole-table":
        with open(args.json, encoding="utf-8") as f:
            print(whole_table([json.loads(line) for line in f if line.strip()]))
        return None
    in_namespace(sys.argv[1:])
    if args.what == "agent":
        bench_agent(args)
    elif args.what == "whole":
        bench_whole(args)
    else:
        bench_script(args)


if __name__ == "__main__":
    main()
