// Runs every public conformance case end to end (our compiler, `tessel info` and `tessel shade`,
// whose groups start interpreted and take machine code as it arrives) and compares with the
// reference outputs; a second pass runs the shading system alone, on machine code from the first
// sample, on the reference compiler's OSO of the cases listed in conformance_passing.inc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Cases whose reference OSO the shading system runs on its own, as an extra check of the
// runtime that does not depend on our compiler.
const char* const kReferenceOsoCases[] = {
#include "conformance_passing.inc"
};

// Cases are dealt into shards of similar cost, so that CTest runs the shards side by side and a
// failure names a small set.
constexpr int kShards = 8;

const fs::path kSuite = fs::path(TESSEL_SHARED_DIR) / "osl-conformance" / "testsuite";

std::string runCommand(const std::string& cmd, int& status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    status = pclose(p);
    return out;
}

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

void writeScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The rough cost of a case: its reference images (each one shaded and compared) weigh more
// than its text outputs, and long run.py files hold many commands.
uintmax_t caseWeight(const std::string& name) {
    std::error_code ec;
    uintmax_t weight = 1;
    for (const fs::directory_entry& f : fs::directory_iterator(kSuite / name / "ref", ec))
        weight += f.path().extension() == ".txt" ? 1 : 4;
    const uintmax_t script = fs::file_size(kSuite / name / "run.py", ec);
    return weight + (ec ? 0 : script / 256);
}

// Every case of the public suite: a folder holding a run.py.
std::vector<std::string> allCases() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& d : fs::directory_iterator(kSuite, ec))
        if (fs::exists(d.path() / "run.py")) names.push_back(d.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The cases of one shard: heaviest first, each case goes to the lightest shard so far, so that
// the shards take about the same time.
std::vector<std::string> shardOf(std::vector<std::string> all, int shard) {
    std::vector<std::pair<uintmax_t, std::string>> weighted;
    for (std::string& c : all) weighted.emplace_back(caseWeight(c), std::move(c));
    std::stable_sort(weighted.begin(), weighted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<uintmax_t> load(kShards, 0);
    std::vector<std::string> names;
    for (const auto& [weight, name] : weighted) {
        const int lightest = int(std::min_element(load.begin(), load.end()) - load.begin());
        load[size_t(lightest)] += weight;
        if (lightest == shard) names.push_back(name);
    }
    return names;
}

struct RunOutcome {
    std::string missing; // why the run could not start, when it could not
    std::string output;
    size_t expected = 0;
};

// Runs the given cases through run.py: with `referenceOso` the "compiler" hands out the reference
// OSO and console text of each case, so only the shading system is measured.
RunOutcome runCases(const std::vector<std::string>& names, bool referenceOso) {
    RunOutcome r;
    r.expected = names.size();
    const fs::path tessel = fs::path(TESSEL_BINARY_DIR) / "bin" / "tessel";
    const fs::path runner = fs::path(TESSEL_SHARED_DIR) / "osl-conformance" / "run.py";
    int status = 0;
    runCommand("python3 --version >/dev/null 2>&1 && oiiotool --version >/dev/null 2>&1 && "
               "command -v maketx >/dev/null 2>&1",
               status);
    if (!fs::exists(tessel))
        r.missing = "the tessel CLI is not built in " TESSEL_BINARY_DIR;
    else if (!fs::exists(runner))
        r.missing = "no conformance suite at " + runner.string();
    else if (status != 0)
        r.missing = "python3, oiiotool or maketx is missing";
    if (!r.missing.empty()) return r;

    std::string cases;
    for (const std::string& c : names) cases += " " + c;
    std::string cmd = std::string(referenceOso ? "TESSEL_JIT=on " : "") + "python3 " +
                      runner.string() + " --jobs 1 --timeout 120";
    fs::path tools;
    if (referenceOso) {
        tools = fs::temp_directory_path() / ("tessel-shade-conf-" + std::to_string(getpid()));
        fs::create_directories(tools);
        writeScript(tools / "oslc", R"(#!/bin/sh
out=""; prev=""
for a; do
  case $a in *.osl) f=$a;; esac
  if [ "$prev" = "-o" ]; then out=$a; fi
  prev=$a
done
b=$(basename "$f" .osl)
[ -n "$out" ] || out=$b.oso
if [ -f "data/oso-ref/$b.oso" ]; then cp "data/oso-ref/$b.oso" "$out"; fi
sed -e "s#oso-ref/##" -e "/^(compile failed)$/d" "data/oso-ref/$b.oslc.txt"
[ -f "data/oso-ref/$b.oso" ]
)");
        writeScript(tools / "oslinfo", R"(#!/bin/sh
for a; do case $a in -*) ;; *) f=$a;; esac; done
cat "data/oso-ref/$(basename "$f" .oso).oslinfo.txt"
)");
        cmd += " --shade '" + tessel.string() + " shade' --compile " + (tools / "oslc").string() +
               " --info " + (tools / "oslinfo").string();
    } else {
        cmd += " --tessel " + tessel.string();
    }
    cmd += " --cases" + cases + " 2>&1";
    r.output = runCommand(cmd, status);
    if (!tools.empty()) fs::remove_all(tools);
    return r;
}

void expectAllPass(const RunOutcome& r) {
    std::istringstream lines(r.output);
    std::string line;
    std::vector<std::string> failures;
    while (std::getline(lines, line))
        if (line.rfind("FAIL ", 0) == 0 || line.rfind("SKIP ", 0) == 0) failures.push_back(line);
    EXPECT_TRUE(failures.empty()) << r.output;
    EXPECT_NE(r.output.find(std::to_string(r.expected) + " passed, 0 failed, 0 skipped"),
              std::string::npos)
        << r.output;
}

// Something the suite needs is missing: a developer's machine may skip, CI must not.
#define SKIP_OR_FAIL(why)                                                                          \
    do {                                                                                           \
        if (underCi()) FAIL() << (why);                                                            \
        GTEST_SKIP() << (why);                                                                     \
    } while (0)
#define SKIP_OR_FAIL_WHEN_MISSING(outcome)                                                         \
    if (!(outcome).missing.empty()) SKIP_OR_FAIL((outcome).missing)

TEST(ShadeConformanceSuite, EveryCaseIsRunAndListsAreCurrent) {
    const std::vector<std::string> all = allCases();
    if (all.empty()) SKIP_OR_FAIL("no conformance cases under " + kSuite.string());
    // Each case lands in exactly one shard.
    std::vector<std::string> dealt;
    for (int s = 0; s < kShards; ++s)
        for (const std::string& c : shardOf(all, s)) dealt.push_back(c);
    std::sort(dealt.begin(), dealt.end());
    EXPECT_EQ(dealt, all);
    // A case named for the reference-OSO pass must still exist in the suite.
    for (const char* name : kReferenceOsoCases)
        EXPECT_TRUE(std::binary_search(all.begin(), all.end(), std::string(name))) << name;
}

class ShadeConformance : public testing::TestWithParam<int> {};

TEST_P(ShadeConformance, OwnCompilerMatchesReferenceOutputs) {
    const std::vector<std::string> names = shardOf(allCases(), GetParam());
    if (names.empty()) SKIP_OR_FAIL("no conformance cases under " + kSuite.string());
    const RunOutcome r = runCases(names, false);
    SKIP_OR_FAIL_WHEN_MISSING(r);
    expectAllPass(r);
}

TEST_P(ShadeConformance, ReferenceOsoMatchesReferenceOutputs) {
    std::vector<std::string> listed(std::begin(kReferenceOsoCases), std::end(kReferenceOsoCases));
    const std::vector<std::string> names = shardOf(listed, GetParam());
    ASSERT_FALSE(names.empty());
    const RunOutcome r = runCases(names, true);
    SKIP_OR_FAIL_WHEN_MISSING(r);
    expectAllPass(r);
}

INSTANTIATE_TEST_SUITE_P(Shard, ShadeConformance, testing::Range(0, kShards));

} // namespace
