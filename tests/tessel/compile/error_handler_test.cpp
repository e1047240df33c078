// Routing of OSLC_ErrorHandler messages to the render message window and the system log.
#include "compile/oslc_error_handler.h"

#include <trelm/log/render_message_manager.h>
#include <trelm/log/system_log.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One routing expectation per severity code: the render message's type and system-log type, and
// the system-log entry's type, where zero means no system-log entry may appear.
struct Row {
    int code;
    std::uint32_t renderType, systemLogType, logEntry;
};

} // namespace

TEST(OSLCErrorHandler, RoutesEverySeverityAsTheTableSays) {
    // The last two rows route alike, so a code past the listed ones and a code of zero end up in
    // the same place.
    const Row rows[] = {{0x10000, 8, 4, 0}, {0x20000, 4, 2, 2},  {0x30000, 2, 1, 1},
                        {0x40000, 1, 1, 1}, {0x50000, 32, 8, 0}, {0, 32, 8, 0}};
    auto& render = TrelmSDK::GetRenderMessageManager().Messages();
    auto& system = TrelmSDK::GetSystemLog().Messages();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Both message stores are process-wide and keep earlier output. Sequence marks taken here
        // let Since return only what this iteration sends.
        const auto renderBefore = render.LastSequence();
        const auto systemBefore = system.LastSequence();
        // Non-ASCII text arrives unchanged.
        const std::string text = "routing %s %d Gr\u00fc\u00dfe " + std::to_string(row.code);
        // The low three bits are set so that every row also checks that those bits leave the
        // routing as the table gives it.
        SharedOSLCErrorHandler()(row.code | 7, text);
        auto sent = render.Since(renderBefore);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].source, 1);
        EXPECT_EQ(sent[0].type, row.renderType);
        EXPECT_EQ(sent[0].systemLogType, row.systemLogType);
        EXPECT_EQ(sent[0].text, text); // plain text, never a format
        auto logged = system.Since(systemBefore);
        if (row.logEntry == 0) {
            EXPECT_TRUE(logged.empty());
        } else {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].type, row.logEntry);
            EXPECT_EQ(logged[0].title, "OSLTex");
            EXPECT_FALSE(logged[0].dialog);
            EXPECT_EQ(logged[0].text, text);
        }
    }
}

// Four threads each send 50 messages, so exactly 200 copies must arrive. Counting by text ignores
// any other message that reaches the shared store meanwhile.
TEST(OSLCErrorHandler, SerialisesMessagesFromManyThreads) {
    auto& render = TrelmSDK::GetRenderMessageManager().Messages();
    const auto before = render.LastSequence();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) SharedOSLCErrorHandler()(0x10000, "threaded message");
        });
    for (auto& t : threads) t.join();
    int count = 0;
    for (const auto& m : render.Since(before)) count += m.text == "threaded message";
    EXPECT_EQ(count, 200);
}
