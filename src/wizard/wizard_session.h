// The wizard's shared state for one run, and the steps that ask questions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run/bench.h"

// A page the main menu offers to open: "GPU #1" and its file.
struct ReportPage {
    std::string card;
    std::string path;
};

class WizardSession : public Bench {
public:
    // `json_path`: where each test run writes its JSON report; empty for none.
    explicit WizardSession(bool demo, std::string json_path = std::string())
        : Bench(demo), json_path(std::move(json_path))
    {
    }

    // Step 2: the chosen GPU index, -1 when the user cancels, or
    // all_secondary_gpus (offered when two or more drive no display).
    static constexpr int all_secondary_gpus = -2;
    int select_gpu();

    // Steps 3 to 6 and the summary; true when the user said to start.
    bool review_gpu(int index, TestSettings& settings);

    // Step 7: tests the card, shows its report and writes its JSON report
    // when the session has a path. False when no sweep ran.
    bool run_test(int index, const TestSettings& settings);

    const std::string json_path;
    // Where each test run writes its printable page; empty: beside the log.
    std::string html_path;
    // The pages of the last test run, one per card that has one.
    std::vector<ReportPage> report_pages;
    // The bench checklist holds for the GPU it was confirmed for only.
    bool checklist_confirmed = false;
    // The settings are being changed after a run: the next review offers
    // the run's own settings too.
    bool changing_settings = false;
    CudaDevice checklist_gpu;
};
