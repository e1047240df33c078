// Translates every reference OSO file of the conformance corpus: each either translates and its
// HLSL compiles, or the translation fails with one of the translator's failure messages.
#include "hlsl_compile_check.h"
#include "translate_support.h"

#include <viewport/hlsl_generator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

// Collects the .oso files in the oso-ref folder of each test folder under the conformance
// testsuite. A missing suite gives an empty list, which the test turns into a skip, and test
// folders without an oso-ref folder are passed over.
std::vector<std::filesystem::path> ReferenceOSOFiles() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path suite =
        std::filesystem::path(TESSEL_SHARED_DIR) / "osl-conformance" / "testsuite";
    if (!std::filesystem::exists(suite)) return files;
    for (const auto& test : std::filesystem::directory_iterator(suite)) {
        const std::filesystem::path refs = test.path() / "oso-ref";
        if (!std::filesystem::is_directory(refs)) continue;
        for (const auto& file : std::filesystem::directory_iterator(refs))
            if (file.path().extension() == ".oso") files.push_back(file.path());
    }
    // directory_iterator has no defined order, so sorting keeps batch membership, failure output
    // and the report the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The messages that end a translation.
bool IsFailureMessage(const std::string& message) {
    // rfind(x, 0) == 0 is a starts-with test. The OPcode message must match both its prefix and
    // its suffix, since the opcode name sits between them. "Unknown variable" is matched by prefix
    // only, and the remaining messages must match exactly. For example, "Unknown OPcode 'foo' -
    // conversion failed." matches, but "Unknown OPcode 'foo'" does not.
    return (message.rfind("Unknown OPcode '", 0) == 0 &&
            message.ends_with("' - conversion failed.")) ||
           message.rfind("Unknown variable '", 0) == 0 || message == "'closure' not supported" ||
           message == "Unsupported type" || message == "Unsupported constant" ||
           message == "Unsupported array constant";
}

TEST(ReferenceCorpus, EveryFileTranslatesAndCompilesOrFailsWithAMessage) {
    const auto files = ReferenceOSOFiles();
    if (files.empty()) GTEST_SKIP() << "reference corpus not found";
    // Without glslangValidator nothing can be compiled. A local run skips, but a run for which
    // UnderCI reports true fails, so a CI run cannot pass without compiling.
    if (!viewport_test::GlslangAvailable()) {
        if (viewport_test::UnderCI())
            FAIL() << "glslangValidator is missing, which CI=true requires";
        GTEST_SKIP() << "glslangValidator is not installed on this machine";
    }

    // Translations are compiled in batches; a failing batch is compiled file by file to name
    // the culprits.
    std::vector<std::pair<std::filesystem::path, std::string>> batch;
    // Compiles all pending translations in one CompileGenerated call, and recompiles each one
    // alone only when that call fails, so every failing file is reported with its path and its own
    // log. The empty check makes the final call after the loop do nothing when the file count is a
    // multiple of 40. The batch is always cleared.
    const auto compileBatch = [&batch] {
        std::vector<std::string> outputs;
        for (const auto& entry : batch) outputs.push_back(entry.second);
        const auto legalize = viewport_test::Legalize::No;
        if (!outputs.empty() && !viewport_test::CompileGenerated(outputs, legalize).ok) {
            for (const auto& [path, hlsl] : batch) {
                const auto result = viewport_test::CompileGenerated(hlsl, legalize);
                EXPECT_TRUE(result.ok) << path << "\n" << result.log;
            }
        }
        batch.clear();
    };
    int translated = 0, failed = 0;
    std::map<int, int> accuracyBuckets;
    std::map<std::string, int> failureCauses;
    for (const auto& path : files) {
        oslo::_hlsl_info info;
        // The sentinel lets the failure branch check that GenerateHLSL left the output string as
        // it was.
        std::string hlsl = "untouched";
        // The shader name is "OSL_", then the test folder (the parent of oso-ref), then "_" and
        // the file stem. Every character that is not alphanumeric becomes '_', so
        // testsuite/a-b/oso-ref/c.d.oso gives OSL_a_b_c_d. The unsigned char cast keeps isalnum
        // defined for bytes above 127.
        std::string name = "OSL_" + path.parent_path().parent_path().filename().string() + "_" +
                           path.stem().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        if (oslo::GenerateHLSL(name, viewport_test::ReadFile(path), info, &hlsl)) {
            ++translated;
            // The bucket is accuracy / 10, capped at 9, so 47 goes to bucket 4, and 100 gives 10,
            // which is capped to 9 and shares the bucket of 90 to 99.
            ++accuracyBuckets[std::min(info.accuracy / 10, 9)];
            batch.emplace_back(path, hlsl);
            if (batch.size() == 40) compileBatch();
        } else {
            ++failed;
            EXPECT_EQ(hlsl, "untouched") << path;
            // Takes the first message that IsFailureMessage recognises; every failed file must
            // carry one.
            const auto cause =
                std::find_if(info.messages.begin(), info.messages.end(),
                             [](const auto& m) { return IsFailureMessage(m.first); });
            EXPECT_NE(cause, info.messages.end()) << path << " failed without a failure message";
            if (cause != info.messages.end()) {
                std::string key = cause->first;
                // Unknown variable messages carry the variable's name, so they are folded into one
                // key and counted together. OPcode messages keep their opcode and are counted per
                // opcode.
                if (key.rfind("Unknown variable", 0) == 0) key = "Unknown variable";
                ++failureCauses[key];
            }
        }
    }
    // Compiles the last batch of fewer than 40 translations.
    compileBatch();
    std::ostringstream report;
    report << files.size() << " files: " << translated << " translated and compiled, " << failed
           << " failed\naccuracy of the translated files:\n";
    // Each bucket is labelled by its range, so bucket 4 prints as "40-49%" and bucket 9 prints as
    // "90-100%".
    for (const auto& [bucket, count] : accuracyBuckets)
        report << "  " << bucket * 10
               << (bucket == 9 ? "-100" : "-" + std::to_string(bucket * 10 + 9)) << "%: " << count
               << "\n";
    report << "failure messages of the failed files:\n";
    for (const auto& [cause, count] : failureCauses)
        report << "  " << count << "  " << cause << "\n";
    std::cout << report.str();
    // These counts go into gtest's XML output beside the printed report.
    RecordProperty("translated", translated);
    RecordProperty("failed", failed);
    // 702 of the 738 files translated when the precompute pass, select and periodic noise came
    // in; the rest use closures, environment lookups, run-time array lengths or other ops the
    // viewport cannot show. Fewer means a regression.
    EXPECT_GE(translated, 702);
}

} // namespace
