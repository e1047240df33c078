/*
 * Tests for LocaleGuard, which while alive makes the current thread format and parse numbers with
 * a decimal point, for C++ streams and for C functions, and puts the previous thread locale back
 * when it ends, also during exception unwinding. CommaGlobal supplies a decimal-comma C++ global
 * locale; makeCommaLocale supplies a decimal-comma C locale, building one with localedef when none
 * is installed. The tests compare uselocale(nullptr) before, inside and after guards, and cover
 * nesting, overlapping guards on two threads, other threads staying untouched, and an unknown
 * locale name changing nothing.
 */
#include <trelm/core/locale_guard.h>

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <langinfo.h>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using TrelmSDK::LocaleGuard;

namespace {

// A numeric facet with a decimal comma, so the C++ side is testable without system locales.
struct CommaNumpunct : std::numpunct<char> {
    // Only the decimal point is overridden; every other numeric setting comes from the classic
    // locale.
    char do_decimal_point() const override { return ','; }
};

std::string streamed(double v) {
    // A default-constructed stream takes a copy of the C++ global locale, so this shows what the
    // global locale does.
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string printed(double v) {
    char buffer[32];
    // %g follows the thread's C locale, not the C++ global one, so this shows what uselocale set.
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// Installs a decimal-comma C++ global locale for one test.
class CommaGlobal {
public:
    CommaGlobal()
        : old_(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct))) {}
    ~CommaGlobal() { std::locale::global(old_); }

private:
    std::locale old_;
};

// A locale with a decimal comma: an installed one, or else one built with localedef in a
// temporary folder (needs the charmaps of the "locales" package). Null when neither works.
locale_t makeCommaLocale() {
    // newlocale returns null for a name that is not installed, so each name is tried in turn.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (locale_t found = newlocale(LC_ALL_MASK, name, nullptr)) return found;

    const auto folder = std::filesystem::temp_directory_path() /
                        ("trelm-locale-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream source(folder / "comma.src");
        // Defines only LC_NUMERIC: a comma as decimal point, no thousands separator and no
        // grouping.
        source << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\n"
                  "END LC_NUMERIC\n";
    }
    const std::string command = "localedef -c -f UTF-8 -i '" + (folder / "comma.src").string() +
                                "' '" + (folder / "tessel_comma").string() + "' >/dev/null 2>&1";
    locale_t made = nullptr;
    // Only a failure to run the command at all skips the attempt; a failed localedef shows up as
    // newlocale returning null.
    if (std::system(command.c_str()) != -1) {
        // LOCPATH is saved, pointed at the folder so newlocale finds the built locale, then
        // restored or unset as it was.
        const char* old = std::getenv("LOCPATH");
        const std::string saved = old ? old : "";
        ::setenv("LOCPATH", folder.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
        // glibc keeps the LOCPATH search list it builds here for good; not ours to free.
        __lsan_disable();
#endif
        made = newlocale(LC_ALL_MASK, "tessel_comma", nullptr);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        if (old)
            ::setenv("LOCPATH", saved.c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    std::error_code ec;
    // The error_code keeps a failed removal from throwing.
    std::filesystem::remove_all(folder, ec);
    return made;
}

} // namespace

TEST(LocaleGuard, RestoredAfterAnException) {
    CommaGlobal comma;
    // uselocale with null only reads the thread's current locale.
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    try {
        LocaleGuard guard;
        // Inside the guard the thread locale has changed and streams print a point although the
        // global C++ locale uses a comma.
        EXPECT_NE(uselocale(static_cast<locale_t>(nullptr)), before);
        EXPECT_EQ(streamed(0.25), "0.25");
        throw std::runtime_error("compiler failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
    // Unwinding ran the guard's destructor, so the thread locale and the comma global are back.
    EXPECT_EQ(streamed(0.25), "0,25");
}

TEST(LocaleGuard, StreamsUseADecimalPointInsideAndNestedGuardsRestoreInTurn) {
    CommaGlobal comma;
    ASSERT_EQ(streamed(2.5), "2,5");
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    {
        LocaleGuard outer;
        EXPECT_TRUE(outer.Active());
        EXPECT_EQ(streamed(2.5), "2.5");
        const locale_t inOuter = uselocale(static_cast<locale_t>(nullptr));
        {
            LocaleGuard inner;
            EXPECT_EQ(streamed(2.5), "2.5");
        }
        // Leaving the inner guard restores the outer guard's locale, not the one from before both.
        EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), inOuter);
        EXPECT_EQ(streamed(2.5), "2.5");
    }
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
    EXPECT_EQ(streamed(2.5), "2,5");
}

TEST(LocaleGuard, OverlappingGuardsOnTwoThreadsRestoreTheGlobalLocaleOnce) {
    CommaGlobal comma;
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    // Blocks until stage reaches s; stage is only read and written under m.
    auto waitFor = [&](int s) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stage >= s; });
    };
    // Raises stage by one and wakes every waiter.
    auto advance = [&] {
        std::lock_guard lock(m);
        ++stage;
        cv.notify_all();
    };
    std::string seenByB;
    // A enters, B enters, A leaves (B still guarded: still '.'), B leaves.
    std::thread a([&] {
        LocaleGuard guard;
        advance(); // 1
        waitFor(2);
    });
    std::thread b([&] {
        waitFor(1);
        LocaleGuard guard;
        advance(); // 2
        // After join A's guard has ended while B's is still alive, so B's output shows whether A's
        // exit put the comma global back too early.
        a.join();
        seenByB = streamed(3.5);
    });
    b.join();
    EXPECT_EQ(seenByB, "3.5");
    // Once both guards have ended, the comma global is back.
    EXPECT_EQ(streamed(3.5), "3,5");
}

TEST(LocaleGuard, OnlyTheGuardingThreadsCLocaleChanges) {
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    LocaleGuard guard;
    locale_t other = nullptr;
    // A new thread starts with LC_GLOBAL_LOCALE, showing the guard changed only this thread.
    std::thread([&] { other = uselocale(static_cast<locale_t>(nullptr)); }).join();
    EXPECT_EQ(other, LC_GLOBAL_LOCALE);
    EXPECT_NE(uselocale(static_cast<locale_t>(nullptr)), before);
}

TEST(LocaleGuard, ReplacesOnlyTheNumericCategory) {
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    // C.UTF-8 may be missing on some systems, so the test skips then.
    if (!utf8) GTEST_SKIP() << "C.UTF-8 is not available";
    const locale_t previous = uselocale(utf8);
    {
        LocaleGuard guard;
        // The codeset still comes from the outer UTF-8 locale while the radix is a point.
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
        EXPECT_STREQ(nl_langinfo(RADIXCHAR), ".");
    }
    // After the guard the thread locale is the very object set before it.
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), utf8);
    uselocale(previous);
    freelocale(utf8);
}

TEST(LocaleGuard, UnknownLocaleNameChangesNothing) {
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    {
        // Active is false when the named locale cannot be made, and the thread locale stays as it
        // was.
        LocaleGuard guard("no_such_locale.really");
        EXPECT_FALSE(guard.Active());
        EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
    }
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
}

TEST(LocaleGuard, CFormattingUsesAPointUnderADecimalCommaLocale) {
    locale_t comma = makeCommaLocale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
    const locale_t previous = uselocale(comma);
    EXPECT_EQ(printed(1.5), "1,5");
    try {
        LocaleGuard guard;
        EXPECT_EQ(printed(1.5), "1.5");
        // Parsing with strtod also reads a point inside the guard.
        EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
        throw std::logic_error("leave early");
    } catch (const std::logic_error&) {
    }
    EXPECT_EQ(printed(1.5), "1,5");
    // previous is put back before freelocale, since a locale the thread still uses must not be
    // freed.
    uselocale(previous);
    freelocale(comma);
}
