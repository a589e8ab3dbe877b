#include "run/multi_card_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "console/console_capture.h"
#include "console/run_log.h"
#include "engine/test_support/simulated_backend.h"
#include "platform/thread_start.h"
#include "run/live_card_lines.h"
#include "run/metrics_file.h"

namespace {

std::vector<CardRecord> cards_with(const std::vector<int>& statuses)
{
    std::vector<CardRecord> cards;
    for (const int status : statuses) {
        CardRecord card;
        card.status = status;
        cards.push_back(card);
    }
    return cards;
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The metrics say `verdict` for the card at `bus_id`.
bool has_verdict_line(const std::string& metrics, const std::string& bus_id, const std::string& verdict)
{
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("tamsic_gpu_verdict{", 0) == 0 && line.find("bus_id=\"" + bus_id + "\"") != std::string::npos &&
            line.find("verdict=\"" + verdict + "\"} 1") != std::string::npos)
            return true;
    }
    return false;
}

// Simulated memory whose test throws once the sweep begins to read it.
class ThrowingMemory : public SimulatedMemoryBackend {
public:
    ThrowingMemory() : SimulatedMemoryBackend(std::vector<Fault>{}) {}
    bool read(std::uint64_t, void*, std::uint64_t, std::string&) override
    {
        throw std::runtime_error("simulated driver crash");
    }
};

}  // namespace

TEST(SeveralCards, TheWorstVerdictIsTheExitStatus)
{
    const struct {
        std::vector<int> statuses;
        int worst;
        const char* word;
    } cases[] = {
        {{status_pass, status_pass}, status_pass, "PASS"},
        {{status_pass, status_fail, status_error, status_aborted}, status_fail, "FAIL"},
        {{status_aborted, status_error, status_pass}, status_error, "ERROR"},
        {{status_pass, status_aborted}, status_aborted, "ABORTED"},
        {{status_aborted, status_nothing_tested}, status_aborted, "ABORTED"},
        {{status_nothing_tested, status_fail}, status_fail, "FAIL"},
        {{status_nothing_tested, status_error}, status_error, "ERROR"},
        {{status_nothing_tested, status_nothing_tested}, status_nothing_tested, "NOT_TESTED"},
        // A card that was asked for and not tested is no pass.
        {{status_nothing_tested, status_pass}, status_nothing_tested, "NOT_TESTED"},
        {{status_pass, status_nothing_tested, status_pass}, status_nothing_tested, "NOT_TESTED"},
        {{}, status_nothing_tested, "NOT_TESTED"},
    };
    for (const auto& c : cases) {
        const int worst = worst_status(cards_with(c.statuses));
        EXPECT_EQ(worst, c.worst);
        EXPECT_STREQ(status_word(worst), c.word);
    }
}

// A line that wrapped would throw the redraw, which moves up one row a card.
TEST(SeveralCards, LiveLineFillsOneRowWithoutWrapping)
{
    for (const int width : {60, 80, 160}) {
        const std::string line = LiveCardLines::line_text("00000000:41:00.0", 12, 100, 123456789012ULL, true, width);
        EXPECT_EQ(line.size(), static_cast<std::size_t>(width - 1)) << width;
        EXPECT_EQ(line.compare(0, 30, "  00000000:41:00.0 pass 12  10"), 0) << line;
    }
}

// The system refuses the first card's thread: that card is ERROR with the
// reason, in its RESULT line and JSON, and the other card is still tested.
TEST(SeveralCards, ACardWhoseThreadCannotStartIsErrorAndTheOthersRun)
{
    Bench bench{true};
    bench.load_demo_inventory();
    UnattendedOptions options;
    options.demo = true;
    options.allow_display = true;
    options.settings.profile = 0;  // Quick
    ConsoleCapture console;
    platform::refuse_next_thread_starts(1);
    const CardsOutcome outcome = test_cards(bench, {0, 1}, options);
    platform::refuse_next_thread_starts(0);

    ASSERT_EQ(outcome.cards.size(), 2u);
    const CardRecord& refused = outcome.cards[0];
    EXPECT_EQ(refused.verdict, "ERROR");
    EXPECT_EQ(refused.result_line.rfind("RESULT|ERROR|device=" + refused.bus_id + "|profile=Quick|bytes=0|", 0), 0u)
        << refused.result_line;
    EXPECT_NE(refused.report_json.find("\"verdict\": \"ERROR\""), std::string::npos) << refused.report_json;
    EXPECT_NE(refused.report_json.find("\"failure\": \"the system started no thread"), std::string::npos)
        << refused.report_json;

    EXPECT_EQ(outcome.cards[1].verdict, "PASS");
    EXPECT_NE(outcome.cards[1].report_json.find("\"verdict\": \"PASS\""), std::string::npos);
    EXPECT_EQ(outcome.status, status_error);
    EXPECT_NE(console.text().find("  The test of this card could not run: the system started no thread"),
              std::string::npos)
        << console.text();
}

// The first card's test throws in the middle of its sweep: that card is
// ERROR with the reason in its report, log, JSON and metrics, and the
// other card's are written as if nothing had happened.
TEST(SeveralCards, ACardWhoseTestThrowsIsErrorAndTheOthersAreWritten)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("orvalen_cards_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    Bench bench{true};
    bench.load_demo_inventory();
    bench.demo_memory = [](int index) -> std::unique_ptr<MemoryBackend> {
        if (index == 0) return std::make_unique<ThrowingMemory>();
        return std::make_unique<SimulatedMemoryBackend>(std::vector<Fault>{});
    };
    UnattendedOptions options;
    options.demo = true;
    options.allow_display = true;
    options.settings.profile = 0;  // Quick
    ConsoleCapture console;
    ASSERT_TRUE(open_run_log((folder / "tamsic_run.log").string()));
    const CardsOutcome outcome = test_cards(bench, {0, 1}, options);
    close_run_log();
    write_metrics_file((folder / "cards.prom").string());

    ASSERT_EQ(outcome.cards.size(), 2u);
    const CardRecord& thrown = outcome.cards[0];
    const CardRecord& other = outcome.cards[1];
    EXPECT_EQ(thrown.verdict, "ERROR");
    EXPECT_EQ(other.verdict, "PASS");
    EXPECT_EQ(outcome.status, status_error);
    const std::string reason = "the test stopped on an exception: simulated driver crash";
    EXPECT_NE(console.text().find("  The test of this card could not run: " + reason), std::string::npos)
        << console.text();
    EXPECT_NE(thrown.report_json.find("\"failure\": \"" + reason + "\""), std::string::npos) << thrown.report_json;
    EXPECT_NE(other.report_json.find("\"verdict\": \"PASS\""), std::string::npos);

    const std::string thrown_log = file_text(thrown.log_path);
    EXPECT_NE(thrown_log.find("The test of this card could not run: " + reason), std::string::npos) << thrown_log;
    EXPECT_NE(thrown_log.find("RESULT|ERROR|device=" + thrown.bus_id + "|"), std::string::npos) << thrown_log;
    const std::string other_log = file_text(other.log_path);
    EXPECT_NE(other_log.find("RESULT|PASS|device=" + other.bus_id + "|"), std::string::npos) << other_log;
    EXPECT_EQ(other_log.find(reason), std::string::npos);

    const std::string metrics = file_text(folder / "cards.prom");
    EXPECT_TRUE(has_verdict_line(metrics, thrown.bus_id, "ERROR")) << metrics;
    EXPECT_TRUE(has_verdict_line(metrics, other.bus_id, "PASS")) << metrics;
    fs::remove_all(folder);
}
