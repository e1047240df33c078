#!/usr/bin/env python3
"""Renders every corpus shader's viewport version (`tessel viewport`) and its CPU image
(`tessel shade`) at the same size with the shaders' default parameters, and reports how many
agree within 1/255 mean and 4/255 max difference, listing each that does not with the reason.

Usage: scripts/viewport_corpus_compare.py [--tessel build/bin/tessel] [--size 64]
                                          [--suite ../shared/osl-conformance/testsuite]
                                          [--only NAME ...] [--report FILE] [--strict]

With --strict (the CTest subset) the exit status is 1 when a compared shader differs or a
translated one fails, and 77 (skipped) when glslangValidator or a Vulkan device is missing on a
developer's machine; under CI=true a missing tool fails instead.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

MEAN_LIMIT = 1.0 / 255.0
MAX_LIMIT = 4.0 / 255.0
COMPARABLE = {"float", "int", "color", "point", "vector", "normal"}


def first_output(oso_text):
    """The first output parameter the viewport node lists: (name, type), or None."""
    for line in oso_text.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0] == "oparam":
            if "%mystruct" in line and "%mystructfield" not in line:
                continue
            return fields[2], fields[1]
    return None


def uses_textures(oso_text):
    return re.search(r"^\t(texture|texture3d|environment|gettextureinfo)\b", oso_text, re.M) is not None


def run(command, cwd, timeout):
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        return -1, "timed out"


# Features of the generated HLSL (or the translator's messages) that explain a difference.
HINTS = [
    (r"\bdd[xy]\(", "derivatives (Dx, Dy, filterwidth, area, calculatenormal, aastep): the "
                    "device differences pairs of pixels, the CPU's are exact"),
    (r"ksg_matViewInverse\[3\]", "raytype() answered by the view (the pass's is a camera view)"),
    (r"\b(sin|cos|tan|sinh|cosh|tanh|atan|atan2|exp|exp2|log|log2|log10)\(",
     "the CPU's fast approximations of the math library against the device's (tan and the like "
     "near a pole magnify them)"),
    (r"ksg_mat\w+\) / |float4x4\(.*\) / ", "matrix division"),
    (r"blackbody_rgb|wavelength_color", "the viewport's spectral colour approximation"),
    (r"perlin_|pperlin_|simplex", "noise"),
    (r"ksg_mat(World|WorldInverse|ViewProj)\b|ksg_matView\b", "object/camera/screen spaces "
                                                            "from the pass's identity matrices"),
    (r"apply_color_management|SampleLevel", "texture filtering (the device samples bilinearly "
                                           "without mipmaps)"),
]


def explain(tessel, oso_path):
    """Why a shader's viewport image may differ, from its translation."""
    code, log = run([tessel, "hlsl", oso_path], os.path.dirname(oso_path), 120)
    reasons = []
    for line in log.splitlines():
        if "not supported" in line or "only implemented" in line or "approximat" in line:
            reasons.append(line.strip())
    for pattern, text in HINTS:
        if re.search(pattern, log):
            reasons.append(text)
    return "; ".join(dict.fromkeys(reasons)) or "no translation feature explains it"


def compare_one(tessel, oso_path, size, timeout):
    """(status, detail, accuracy, textures): status agree / differ / skipped."""
    with open(oso_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    textures = uses_textures(text)
    output = first_output(text)
    if output is None:
        return "skipped", "no output parameter", None, textures
    name, kind = output
    if kind not in COMPARABLE:
        return "skipped", "first output '%s' is a %s, not an image" % (name, kind), None, textures
    test_dir = os.path.dirname(os.path.dirname(oso_path))
    with tempfile.TemporaryDirectory(prefix="vpcmp_") as work:
        # The test's files (textures, data) beside a copy of the shader.
        for entry in os.listdir(test_dir):
            source = os.path.join(test_dir, entry)
            if os.path.isfile(source):
                os.symlink(source, os.path.join(work, entry))
        shader = os.path.basename(oso_path)
        shutil.copy(oso_path, os.path.join(work, shader))
        stem = shader[:-4]
        # The host gives maps no shader transformation: the viewport's "shader" space is the
        # common space, and so is the CPU's here.
        code, log = run([tessel, "shade", "-host_spaces", "-g", str(size), str(size), stem, "-o",
                         name, "cpu.exr"],
                        work, timeout)
        if code != 0 or not os.path.exists(os.path.join(work, "cpu.exr")):
            return "skipped", "the CPU run failed: " + log.strip().splitlines()[-1:][0:1].__str__(), None, textures
        code, log = run([tessel, "viewport", shader, "-o", "vp.exr", "--size", str(size), str(size),
                         "--out", name, "--compare", "cpu.exr"], work, timeout)
        accuracy = None
        match = re.search(r"Accuracy: (\d+)%", log)
        if match:
            accuracy = int(match.group(1))
        if code != 0:
            reason = [l for l in log.splitlines() if l.startswith("tessel viewport:")]
            return "untranslated" if "no viewport node" in log else "failed", \
                "; ".join(reason)[:300] or "exit %d" % code, accuracy, textures
        match = re.search(r"mean ([0-9.e+-]+|inf|nan), max ([0-9.e+-]+|inf|nan)", log)
        if not match:
            return "failed", "no comparison in the output", accuracy, textures
        mean, largest = float(match.group(1)), float(match.group(2))
        detail = "mean %.5f (%.2f/255), max %.5f (%.1f/255)" % (mean, mean * 255, largest,
                                                                 largest * 255)
        if mean <= MEAN_LIMIT and largest <= MAX_LIMIT:
            return "agree", detail, accuracy, textures
        return "differ", detail + " -- " + explain(tessel, oso_path), accuracy, textures


def device_missing(tessel):
    """What the viewport pass lacks here (glslangValidator, a Vulkan device), or ''."""
    if shutil.which("glslangValidator") is None:
        return "glslangValidator (glslang-tools)"
    with tempfile.TemporaryDirectory(prefix="vpcmp_") as work:
        shader = os.path.join(work, "probe.osl")
        with open(shader, "w") as f:
            f.write("shader probe(output color c = 0) { c = color(u, v, 0); }\n")
        code, log = run([tessel, "viewport", shader, "-o", os.path.join(work, "p.exr"), "--size",
                         "2", "2"], work, 120)
        if "no viewport device" in log:
            return "a Vulkan device (mesa-vulkan-drivers)"
        if code != 0:
            return ""  # another failure: let the comparison report it
    return ""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessel", default=os.path.join(here, "..", "build", "bin", "tessel"))
    parser.add_argument("--suite",
                        default=os.path.join(here, "..", "..", "shared", "osl-conformance", "testsuite"))
    parser.add_argument("--size", type=int, default=64)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--report")
    parser.add_argument("--strict", action="store_true")
    args = parser.parse_args()
    tessel = os.path.abspath(args.tessel)
    if args.strict:
        missing = device_missing(tessel)
        if missing:
            print("missing: " + missing)
            return 1 if os.environ.get("CI") == "true" else 77
    files = []
    for test in sorted(os.listdir(args.suite)):
        refs = os.path.join(args.suite, test, "oso-ref")
        if args.only and test not in args.only:
            continue
        if os.path.isdir(refs):
            files += [os.path.join(refs, f) for f in sorted(os.listdir(refs)) if f.endswith(".oso")]
    counts = {}
    lines = []
    for path in files:
        relative = os.path.relpath(path, args.suite)
        status, detail, accuracy, textures = compare_one(tessel, path, args.size, args.timeout)
        counts[status] = counts.get(status, 0) + 1
        line = "%-9s %-55s accuracy %4s%% %s %s" % (status, relative,
                                                   "-" if accuracy is None else accuracy,
                                                   "tex" if textures else "   ", detail)
        lines.append((status, accuracy, textures, line))
        print(line, flush=True)
    compared = counts.get("agree", 0) + counts.get("differ", 0)
    summary = ["", "%d shaders: %d translated and compared, %d agree (mean <= 1/255 and max <= "
               "4/255), %d differ; %d not translated, %d failed, %d skipped" %
               (len(files), compared, counts.get("agree", 0), counts.get("differ", 0),
                counts.get("untranslated", 0), counts.get("failed", 0), counts.get("skipped", 0))]
    must = [l for s, a, t, l in lines if s == "differ" and a == 100 and not t]
    summary.append("100%%-accuracy shaders without texture lookups that differ: %d" % len(must))
    summary += ["  " + l for l in must]
    print("\n".join(summary))
    if args.strict and (counts.get("differ", 0) or counts.get("failed", 0)):
        return 1
    if args.report:
        with open(args.report, "w") as f:
            f.write("\n".join(l for _, _, _, l in lines) + "\n" + "\n".join(summary) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
